#include "app/app_main.h"

int main(int argc, char** argv) { return korvessa::appMain(argc, argv); }
