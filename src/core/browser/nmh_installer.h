#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/platform_paths.h"

namespace korvessa {

// One browser that can start the native-messaging host.
struct NmhBrowserInstall {
    std::string name;
    // The browser's own configuration folder: a manifest is written only
    // where this exists, so an absent browser is not made to look installed.
    std::filesystem::path configRoot;
    std::filesystem::path manifestDir;
};

struct NmhInstallResult {
    std::string message;
    std::vector<std::string> registered;
    std::vector<std::string> skipped;
    bool ok = false;
};

struct NmhBrowserStatus {
    std::string name;
    std::filesystem::path manifest;
    bool browserFound = false;
    bool registered = false;       // a manifest is there
    std::optional<std::string> hostPath;  // its "path"
};

// Writes, removes and reports the host manifests "com.velmora.korvessa.json"
// of five browsers (Chrome, Edge, Chromium, Brave, Firefox). The manifest
// names the host executable (korvessa-host) and allows the companion
// extension's built-in ids plus the ids the user typed. Manifests are
// written whole through a temporary file and a rename, mode 0644.
class NmhInstaller {
public:
    static constexpr const char* kHostName = "com.velmora.korvessa";

    struct Options {
        Platform platform = hostPlatform();
        EnvLookup env = processEnvironment();
        // The executable the browsers start.
        std::filesystem::path hostPath;
        // Packagers: the system-wide manifest folders instead of the user's
        // (no browser check; the folders are created).
        bool systemWide = false;
    };

    explicit NmhInstaller(Options options);

    // Refuses (ok false, nothing written) when a typed id is malformed: one
    // bad origin makes Chrome reject the whole manifest.
    NmhInstallResult install(const std::vector<std::string>& extensionIds) const;
    NmhInstallResult uninstall() const;
    std::vector<NmhBrowserStatus> status() const;

    std::vector<NmhBrowserInstall> browsers() const;
    nlohmann::ordered_json _buildManifestBody(const std::vector<std::string>& extensionIds) const;

    // Chromium: 32 letters a to p. Firefox: an e-mail-like id or a {GUID}.
    static bool isChromiumId(const std::string& id);
    static bool isFirefoxId(const std::string& id);
    // The system-wide folders of the platform (for the README and --system).
    static std::vector<NmhBrowserInstall> systemBrowsers(Platform platform);

private:
    Options m_options;
};

}  // namespace korvessa
