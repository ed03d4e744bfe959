#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvessa {

// Finds a packaged asset ("certs", "tls/cacert.pem", "drivers/linux/…",
// "icons/…") by trying, in order: the packaged-assets folder beside the
// executable (../share/korvessa/assets on Linux, ../Resources/assets in a
// macOS bundle), "assets" next to the executable, and "assets" under the
// working directory. The environment variable KORVESSA_ASSETS_DIR, when set,
// is tried first so that tests can point at their own tree.
class AssetLocator {
public:
    // Roots in lookup order for the running executable.
    static std::vector<std::filesystem::path> roots();
    static std::vector<std::filesystem::path> roots(const std::filesystem::path& executable,
                                                    const std::filesystem::path& workingDir,
                                                    const std::optional<std::string>& overrideDir);
    // First existing root/relative, or nullopt.
    static std::optional<std::filesystem::path> find(const std::string& relative);
    static std::optional<std::filesystem::path> find(const std::string& relative,
                                                     const std::vector<std::filesystem::path>& roots);
    // Absolute path of the running executable (empty when unknown).
    static std::filesystem::path executablePath();
};

}  // namespace korvessa
