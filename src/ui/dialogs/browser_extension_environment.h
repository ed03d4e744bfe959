#pragma once

#include "core/base/platform_paths.h"
#include "core/browser/browser_extension_installer.h"

namespace korvessa {

// Where the extension dialog looks for browsers and how it starts them: the
// process's environment and the desktop's launchers, or a test's fixture
// home folder and recorded launchers.
struct BrowserExtensionEnvironment {
    Platform platform = hostPlatform();
    EnvLookup env = processEnvironment();
    BrowserLaunchers launchers;
    // macOS: "pluginkit -m -v"'s output, for Safari.
    std::function<std::optional<std::string>()> listSafariExtensions;

    // This machine: programs started with an argument list, never a shell;
    // addresses opened by the desktop's default handler.
    static BrowserExtensionEnvironment system();
};

}  // namespace korvessa
