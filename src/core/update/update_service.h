#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/platform_paths.h"
#include "core/domain/models.h"
#include "core/net/manifest_signature.h"
#include "core/net/secure_http.h"
#include "core/update/installation.h"

namespace korvessa::update {

// Keeps the application up to date from the maker's server: asks for a
// newer release (a signed manifest that must answer this very request),
// downloads the package with progress and checks its SHA-256, and then
// applies it the way this copy was installed:
// - Debian package: the verified .deb is handed to the desktop's software
//   installer (openPackage); the program never replaces files the package
//   manager owns.
// - user-local tarball: the archive is unpacked and checked beside the
//   install ("korvessa.new"), and a script swaps the folders by rename after
//   the application has quit, restoring the old one on any error, and
//   starts one copy again (launchInstaller).
// - build tree or a copy installed by hand: no update.
// Every step that can fail runs before the application quits.
//
// Operations are synchronous and throw std::runtime_error (or net::HttpError)
// with the texts the update page shows. Run them off the GUI thread.
class UpdateService {
public:
    static constexpr std::chrono::seconds kCheckTimeout{15};
    static constexpr std::chrono::seconds kStallTimeout{60};
    static constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;
    static constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
    static constexpr const char* kManifestMismatch = "Signature mismatch on update manifest";
    static constexpr const char* kDevelopmentBuild = "Updates are not available for development builds.";
    static constexpr const char* kUnsupportedInstall =
        "Updates are not available for this installation; update it the way it was installed.";

    using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

    struct Config {
        std::string endpoint;  // https://<server>/updates.php
        std::string currentVersion;
        std::string platform = "linux";
        std::string channel = "stable";
        std::string arch;  // the machine, as uname reports it ("x86_64", "aarch64")
        net::ManifestKeys keys;
        std::shared_ptr<const net::SecureHttp> http;  // null: net::SecureHttp::shared()
        std::filesystem::path stagingDir;             // the support folder's "update-staging"
        Installation installation;
        std::chrono::seconds stallTimeout = kStallTimeout;
        std::filesystem::path shell = "/bin/bash";
        // Pids the apply script waits for to exit: the running application.
        int applicationPid = 0;
    };

    // The server and keys of the build, the running program's installation.
    static Config defaultConfig(Platform platform, const EnvLookup& env);

    explicit UpdateService(Config config);

    const std::string& currentVersion() const { return m_config.currentVersion; }
    const Installation& installation() const { return m_config.installation; }
    // "deb" or "tar": the package this installation takes.
    std::string packageFormat() const;

    UpdateInfo check() const;
    // The verified package in the staging folder.
    std::filesystem::path download(const UpdateInfo& info, const Progress& onProgress) const;
    // Tarball: unpacked and checked into "<install>.new" beside the install.
    std::filesystem::path extract(const std::filesystem::path& package) const;
    // Tarball: writes the apply script and starts it; it waits for the
    // application to quit. The caller quits next.
    void launchInstaller(const std::filesystem::path& folder) const;
    // Debian package: opens the verified .deb with the desktop's software
    // installer (xdg-open, or gio open).
    void openPackage(const std::filesystem::path& package) const;

    // The query URL of check().
    std::string _checkUrl() const;
    // Single quotes around `value`, each ' inside written '\''.
    static std::string _qsh(std::string_view value);

    struct ApplyPlan {
        std::filesystem::path target;  // the install folder
        std::filesystem::path backup;  // target + ".bak"
        std::filesystem::path replacement;
        std::filesystem::path app;  // the program to start again
        std::filesystem::path staging;
        std::filesystem::path log;
        int pid = 0;
    };
    static std::string _applyScript(const ApplyPlan& plan);

private:
    void _requireUpdatable() const;
    std::filesystem::path _replacementFolder() const;

    Config m_config;
};

}  // namespace korvessa::update
