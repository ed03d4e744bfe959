#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"

namespace korvessa {

// A module found on this machine. `fileArch` and `hostArch` are set for
// incompatible entries (and `name` then ends in " (incompatible: …)").
// `vendor` is the bare vendor label, without the file name or the
// incompatibility note that `name` may carry.
struct DetectedDriver {
    std::string name;
    std::string path;
    bool compatible = false;
    std::optional<std::string> fileArch;
    std::optional<std::string> hostArch;
    std::string vendor;
};

// A vendor label and the paths where its installer puts the module, most
// likely first.
struct KnownDriver {
    std::string vendor;
    std::vector<std::string> paths;
};

// A folder searched for files that look like modules. `maxDepth` counts the
// folder levels below the root that are entered: 0 lists the root's own files
// only, a negative value has no limit. Symbolic links are never followed.
struct DeepScanRoot {
    std::string path;
    int maxDepth = -1;
};

// Everything a scan depends on, so that tests can run one over a temporary
// tree.
struct DriverScanSetup {
    Platform platform = Platform::linuxOs;
    std::string hostArch;
    std::vector<KnownDriver> knownDrivers;
    std::vector<DeepScanRoot> deepScanRoots;
    std::vector<std::string> bundledPaths;  // unpacked asset drivers
};

// Finds PKCS#11 modules: the asset drivers, the vendors' usual install paths,
// then a scan of vendor and library folders for files whose names look like
// modules. Each result says whether it can be loaded into this process.
class Pkcs11AutoDetector {
public:
    // Compatible entries first, then the incompatible ones. Never fails.
    static std::vector<DetectedDriver> scanForDrivers();
    static std::vector<DetectedDriver> scanForDrivers(const DriverScanSetup& setup);

    // The setup for the running application: asset drivers unpacked now.
    static DriverScanSetup defaultSetup();
    static std::vector<KnownDriver> knownDrivers(Platform platform, const std::string& hostArch);
    static std::vector<DeepScanRoot> deepScanRoots(Platform platform, const EnvLookup& env,
                                                   const std::string& hostArch);

    // File-name rules, on the lower-case file name.
    static bool _looksLikePkcs11(const std::string& lowerName);
    static std::string _vendorFromFilename(const std::string& lowerName);
    static std::vector<DetectedDriver> _deepScan(const std::vector<DeepScanRoot>& roots, Platform platform,
                                                 const std::string& hostArch);
};

}  // namespace korvessa
