/*
 * Entry point of the host executable: records the arguments and process id in the boot log, then
 * returns whatever hostMain answers.
 */
#include <unistd.h>

#include "app/app_paths.h"
#include "app/host_main.h"
#include "app/start_mode.h"
#include "core/base/text_log.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    korvessa::appendTextLog(korvessa::app_paths::bootLog(), "korvessa-host entered args=" +
                                                                korvessa::StartMode::listForm(args) +
                                                                " pid=" + std::to_string(::getpid()));
    return korvessa::hostMain(args);
}
