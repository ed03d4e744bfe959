/*
 * Entry point: hands the arguments after the program name and the standard streams to run.
 */
#include <iostream>

#include "cli/cli_app.h"
#include "cli/default_context.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    korvessa::cli::Context ctx = korvessa::cli::defaultContext(std::cout, std::cerr);
    return korvessa::cli::run(args, ctx);
}
