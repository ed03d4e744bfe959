#include "app/app_main.h"

#include <cstdio>

#include "build_config.h"

namespace korvessa {

int appMain(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // The window arrives with the user interface; until then the runner only
    // tells which build it is.
    std::printf("Korvessa %s\n", build::kVersion);
    return 0;
}

}  // namespace korvessa
