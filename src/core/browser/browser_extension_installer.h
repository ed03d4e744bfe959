#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"
#include "core/browser/browser_extension_detector.h"

namespace korvessa {

struct BrowserExtensionInstallResult {
    std::string message;
};

// How the installer reaches other programs; the window provides them. None
// goes through a shell: a program and its arguments as a list.
struct BrowserLaunchers {
    // Starts a program without waiting for it; true when it started.
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> startDetached;
    // Runs a program to its end; its exit code, or -1 when it did not run.
    std::function<int(const std::string& program, const std::vector<std::string>& arguments)> run;
    // Opens an address with the system's default handler; true on success.
    std::function<bool(const std::string& address)> openUrl;
};

// Helps the user install the companion extension: opens its store page in
// the browser the row names (that browser's program with the address as its
// one argument; on macOS "open -a"), else with the default handler.
//
// External-extension hint files are written on macOS only: Google Chrome on
// Linux ignores the per-user "External Extensions" folder, so there the
// message tells the user to install the extension from the store page.
// Never throws; the outcome is the message.
class BrowserExtensionInstaller {
public:
    struct Options {
        Platform platform = hostPlatform();
        EnvLookup env = processEnvironment();
        BrowserLaunchers launchers;
    };

    explicit BrowserExtensionInstaller(Options options);

    // `storeId`: the Chrome Web Store id to register (a hint file's name);
    // one that is not 32 letters a to p is never written.
    BrowserExtensionInstallResult install(const BrowserExtensionInfo& info, const std::string& storeId) const;

    bool _launchInBrowser(const BrowserExtensionInfo& info, const std::string& address) const;
    bool _launchUrl(const std::string& address) const;
    bool _writeChromiumExternalHint(const BrowserExtensionInfo& info, const std::string& storeId) const;
    // macOS: the browser's "External Extensions" folder; none for other
    // browsers and off macOS.
    std::optional<std::filesystem::path> _chromiumExternalExtensionsDir(const std::string& browserName) const;

private:
    Options m_options;
};

}  // namespace korvessa
