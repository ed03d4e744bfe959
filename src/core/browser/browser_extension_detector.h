#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"

namespace korvessa {

enum class BrowserFamily { chromium, firefox, safari };

// One browser the companion extension exists for, with where it keeps its
// profiles on this platform.
struct BrowserProfileLocation {
    std::string name;
    BrowserFamily family = BrowserFamily::chromium;
    // Absolute folders; on Linux the native one first, then Snap and Flatpak.
    std::vector<std::filesystem::path> profileRoots;
    // Linux: program names of the browser looked up on PATH.
    std::vector<std::string> executables;
    std::string storePage;
    std::string extensionsPage;
};

// What one detection found for one browser.
struct BrowserExtensionInfo {
    std::string id;  // the name in lower case, other runs than a-z0-9 as "-"
    std::string name;
    BrowserFamily family = BrowserFamily::chromium;
    bool browserPresent = false;
    bool extensionInstalled = false;
    std::optional<std::string> extensionVersion;
    std::string storePage;
    std::string extensionsPage;
    // Linux: the browser's program found on PATH, which opens the store page
    // in that browser; empty when none was found.
    std::filesystem::path executable;

    bool operator==(const BrowserExtensionInfo&) const = default;
};

struct FoundExtension {
    std::string id;
    std::string version;
    std::filesystem::path path;
};

// Finds out, browser by browser, whether the browser is on this machine and
// whether the companion extension is installed in it, from the browsers' own
// profile files. Never fails: a folder or file that cannot be read counts as
// "not found".
//
// macOS: six browsers with their Application Support folders; a browser is
// present when its profile root exists; Safari asks pluginkit.
// Linux: no Safari; a browser is present when one of its programs is on
// PATH, or one of its profile roots (native, Snap, Flatpak) holds its
// profile list ("Local State" for Chromium browsers, "profiles.ini" for
// Firefox), which an empty folder a packager left behind does not.
//
// The extension is recognised by its folder name among the companion's
// known ids (Chromium), its add-on id (Firefox), or a name containing
// "korvessa".
class BrowserExtensionDetector {
public:
    struct Options {
        Platform platform = hostPlatform();
        EnvLookup env = processEnvironment();
        // The Chrome Web Store id in use (see effectiveStoreId): a store
        // page names it, and it is one more id that marks the extension.
        std::string storeId;
        // macOS: runs "pluginkit -m -v" and answers its standard output, or
        // nullopt when it could not run.
        std::function<std::optional<std::string>()> listSafariExtensions;
    };

    explicit BrowserExtensionDetector(Options options);

    // The rows of this platform, in display order.
    std::vector<BrowserProfileLocation> locations() const;
    // One record per row, in the same order.
    std::vector<BrowserExtensionInfo> detect() const;

    // The macOS application that opens an address in the named browser.
    static std::optional<std::string> macOsAppName(const std::string& name);
    static std::string idOf(const std::string& name);
    static bool _nameMatches(const std::string& name);

    // Chromium: every profile ("Default", "Profile N") of the root.
    static std::optional<FoundExtension> _scanChromium(const std::filesystem::path& root,
                                                       const std::vector<std::string>& knownIds);
    // Firefox: the profiles profiles.ini lists (Path=, IsRelative=); without
    // any, the folders of root/Profiles and of the root.
    static std::optional<FoundExtension> _scanFirefox(const std::filesystem::path& root,
                                                      const std::vector<std::string>& knownIds);
    // The first line of "pluginkit -m -v" naming the product.
    static std::optional<FoundExtension> _scanSafari(const std::string& pluginkitOutput);

    // The profile folders profiles.ini lists, in its order.
    static std::vector<std::filesystem::path> firefoxProfiles(const std::filesystem::path& root,
                                                              const std::string& profilesIni);

    // The setting's id when it is a Chrome Web Store id (32 letters a to p,
    // surrounding blanks ignored); otherwise the built-in one. A malformed
    // setting never reaches a store address.
    static std::string effectiveStoreId(const std::optional<std::string>& setting);

    // The program `name` names in a PATH folder: a regular executable file.
    // Only absolute PATH entries are searched (an empty or relative entry
    // would mean the current folder).
    static std::optional<std::filesystem::path> findOnPath(const std::string& name, const EnvLookup& env);

private:
    std::vector<std::string> _knownChromiumIds() const;
    bool _hasProfileList(const BrowserProfileLocation& row) const;

    Options m_options;
};

}  // namespace korvessa
