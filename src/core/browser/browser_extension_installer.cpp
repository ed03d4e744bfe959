/*
 * Helps the user get the companion extension into a given browser, choosing the approach by
 * browser family. Safari gets its store page and then its extensions settings, and Firefox gets
 * its store page. A Chromium-family browser on macOS first gets an external-extension hint file
 * named by the store id; the store page is opened either way. Every page is opened through
 * _launchInBrowser, which tries the named browser and falls back to _launchUrl's default handler.
 * Each outcome, including a thrown exception, comes back as a message.
 */
#include "core/browser/browser_extension_installer.h"

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/browser/nmh_installer.h"

namespace korvessa {
namespace fs = std::filesystem;

BrowserExtensionInstaller::BrowserExtensionInstaller(Options options) : m_options(std::move(options)) {}

BrowserExtensionInstallResult BrowserExtensionInstaller::install(const BrowserExtensionInfo& info,
                                                                 const std::string& storeId) const {
    try {
        // An installed extension returns at once, and nothing is launched.
        if (info.extensionInstalled) return {"Already installed"};
        switch (info.family) {
            case BrowserFamily::safari: {
                // The && short-circuits: the settings page is opened only if the store page
                // opened, and the message reflects both.
                const bool opened = _launchInBrowser(info, info.storePage) && _launchUrl(info.extensionsPage);
                return {opened ? "Opened Safari Extensions settings. Enable \u201cKorvessa\u201d there."
                               : "Open Safari \u2192 Settings \u2192 Extensions to enable Korvessa."};
            }
            case BrowserFamily::firefox:
                return {_launchInBrowser(info, info.storePage) ? "Opened Firefox add-ons page."
                                                               : "Could not open Firefox add-ons."};
            case BrowserFamily::chromium: {
                // The hint is written only for a non-empty id on macOS, because
                // _chromiumExternalExtensionsDir returns none elsewhere. Once registration
                // succeeds, the store page's launch result no longer changes the message.
                if (!storeId.empty() && _writeChromiumExternalHint(info, storeId)) {
                    (void)_launchInBrowser(info, info.storePage);
                    return {"Registered for auto-install on next browser launch."};
                }
                if (!_launchInBrowser(info, info.storePage)) return {"Could not open the store URL."};
                // Off macOS nothing installs it by itself: the user adds it
                // from the page.
                return {m_options.platform == Platform::macos ? "Opened the extension store."
                                                              : "Opened the extension store. Install Korvessa Bridge there."};
            }
        }
    } catch (...) {
        // Falls through to the generic answer below.
    }
    // Reached after an exception, or for a family value that no case above handles.
    return {"Could not open the store URL."};
}

bool BrowserExtensionInstaller::_launchInBrowser(const BrowserExtensionInfo& info, const std::string& address) const {
    const auto& launchers = m_options.launchers;
    if (m_options.platform == Platform::macos) {
        // A browser with no known app name, or no run launcher, skips straight to the default
        // handler; run answers an exit code, and only 0 counts as opened.
        if (const auto app = BrowserExtensionDetector::macOsAppName(info.name); app && launchers.run) {
            if (launchers.run("open", {"-a", *app, address}) == 0) return true;
        }
    } else if (!info.executable.empty() && launchers.startDetached) {
        if (launchers.startDetached(info.executable.string(), {address})) return true;
    }
    // This is the fallback for every failed or unavailable browser-specific launch.
    return _launchUrl(address);
}

bool BrowserExtensionInstaller::_launchUrl(const std::string& address) const {
    try {
        // An empty std::function is never called and gives false; anything the handler throws also
        // becomes false.
        return m_options.launchers.openUrl && m_options.launchers.openUrl(address);
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> BrowserExtensionInstaller::_chromiumExternalExtensionsDir(const std::string& browserName) const {
    if (m_options.platform != Platform::macos) return std::nullopt;
    const auto home = m_options.env("HOME");
    // HOME must be absolute, or the folder would be resolved against the working directory.
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    const fs::path support = fs::path(*home) / "Library/Application Support";
    fs::path browser;
    // Only these four names map to a folder. For example, "Brave" with HOME=/Users/a gives
    // /Users/a/Library/Application Support/BraveSoftware/Brave-Browser/External Extensions.
    if (browserName == "Google Chrome") browser = "Google/Chrome";
    else if (browserName == "Microsoft Edge") browser = "Microsoft Edge";
    else if (browserName == "Brave") browser = "BraveSoftware/Brave-Browser";
    else if (browserName == "Chromium") browser = "Chromium";
    else return std::nullopt;
    return support / browser / "External Extensions";
}

bool BrowserExtensionInstaller::_writeChromiumExternalHint(const BrowserExtensionInfo& info,
                                                           const std::string& storeId) const {
    // The id names the file: anything but a Chromium id could name another.
    if (!NmhInstaller::isChromiumId(storeId)) return false;
    const auto dir = _chromiumExternalExtensionsDir(info.name);
    if (!dir) return false;
    try {
        // The folder chain is created private before anything is written into it.
        if (!createPrivateDirectories(*dir)) return false;
        const nlohmann::json hint = {
            {"external_update_url", std::string("https://") + build::kChromeUpdateHost + "/service/update2/crx"}};
        // The file is written atomically as "<id>.json" with mode 0644. It holds a single key,
        // external_update_url, which points at the update endpoint on the build-configured host.
        writeFileAtomically(*dir / (storeId + ".json"), asBytes(hint.dump()), 0644);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace korvessa
