#pragma once

#include <string>
#include <vector>

namespace korvessa {

// What the raw arguments say, read before any Qt application object exists
// (host mode must never create one: a browser starts it without a display).
struct StartMode {
    // "--nmh" or "/nmh", exact, anywhere.
    bool hasNmhFlag = false;
    // An argument beginning "chrome-extension://", "moz-extension://" or
    // "--parent-window=" (what browsers pass to a host). Firefox passes the
    // manifest path and the add-on id instead, which is why the manifests
    // name korvessa-host, which is host mode whatever its arguments.
    bool launchedByBrowser = false;
    // "--minimized" or "/minimized", exact.
    bool minimized = false;

    bool hostMode() const { return hasNmhFlag || launchedByBrowser; }

    static StartMode fromArguments(const std::vector<std::string>& args);
    // "[a, b, c]"
    static std::string listForm(const std::vector<std::string>& args);
};

}  // namespace korvessa
