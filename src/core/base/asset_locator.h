#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// Finds a packaged asset ("certs", "tls/cacert.pem", "drivers/linux/…",
// "icons/…"). Assets are trust anchors and loadable code, so they come only
// from where the application was installed: the packaged-assets folder
// beside the executable (../share/korvessa/assets on Linux,
// ../Resources/assets in a macOS bundle), then "assets" next to the
// executable. Never from the working directory, which belongs to whatever
// document the user is working on: a ./assets/certs/*.crt beside a signed
// file must not become a trust anchor.
//
// A development build (an executable inside the build tree named at
// configure time) also reads the source tree's assets folder, and lets the
// environment variable KORVESSA_ASSETS_DIR come first so that tests can
// point at their own tree. An installed copy ignores both.
class AssetLocator {
public:
    struct Search {
        std::filesystem::path executable;       // absolute; empty when unknown
        std::filesystem::path buildDir;         // the configure-time build tree; empty: none
        std::filesystem::path sourceAssetsDir;  // the source tree's assets folder
        std::optional<std::string> overrideDir; // KORVESSA_ASSETS_DIR
    };

    // Roots in lookup order for the running executable.
    static std::vector<std::filesystem::path> roots();
    static std::vector<std::filesystem::path> roots(const Search& search);
    // First existing root/relative, or nullopt.
    static std::optional<std::filesystem::path> find(const std::string& relative);
    static std::optional<std::filesystem::path> find(const std::string& relative,
                                                     const std::vector<std::filesystem::path>& roots);
    // Absolute path of the running executable (empty when unknown).
    static std::filesystem::path executablePath();
    // Whether `executable` lies inside `buildDir` (both made absolute and
    // normal first); false when either is empty.
    static bool isInside(const std::filesystem::path& executable, const std::filesystem::path& buildDir);
};

}  // namespace korvessa
