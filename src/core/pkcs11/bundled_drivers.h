#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"

namespace korvessa {

// Unpacks the PKCS#11 modules the application carries among its assets
// (assets/drivers/<macos|linux>/) into the support folder's
// drivers/<macos|linux>, where the loader can map them.
class BundledDrivers {
public:
    // The asset names, in order (one name is listed twice: its path is
    // reported twice, which the scan tolerates).
    static std::vector<std::string> assetNames(Platform platform);

    // For the running application. Never fails: missing or unreadable assets
    // are skipped, and a target folder that cannot be made gives an empty list.
    static std::vector<std::string> ensureExtracted();
    // The same with every input explicit: `assetsDir` is the folder holding
    // the assets of the platform (assets/drivers/<platform>); nullopt when
    // the application carries none.
    static std::vector<std::string> ensureExtracted(Platform platform, const std::filesystem::path& targetDir,
                                                    const std::optional<std::filesystem::path>& assetsDir);
};

}  // namespace korvessa
