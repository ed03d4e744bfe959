/*
 * Turns raw command-line arguments into start flags by exact or prefix match, and prints an
 * argument list in bracketed, comma-separated form.
 */
#include "app/start_mode.h"

namespace korvessa {

StartMode StartMode::fromArguments(const std::vector<std::string>& args) {
    StartMode m;
    for (const auto& a : args) {
        if (a == "--nmh" || a == "/nmh") m.hasNmhFlag = true;
        // rfind(x, 0) == 0 tests a prefix only, so these match anywhere an argument starts that
        // way.
        if (a.rfind("chrome-extension://", 0) == 0 || a.rfind("moz-extension://", 0) == 0 ||
            a.rfind("--parent-window=", 0) == 0)
            m.launchedByBrowser = true;
        if (a == "--minimized" || a == "/minimized") m.minimized = true;
    }
    return m;
}

std::string StartMode::listForm(const std::vector<std::string>& args) {
    std::string out = "[";
    // {"a", "b"} gives "[a, b]"; no arguments give "[]".
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
    return out + "]";
}

}  // namespace korvessa
