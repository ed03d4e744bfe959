/*
 * Copies the PKCS#11 module files bundled for the host platform into the drivers folder and
 * returns the path of each module present there afterwards. The parameterless ensureExtracted
 * works out the platform, the target folder and the asset folder, then hands them to the explicit
 * overload. That overload walks assetNames in order: a non-empty file already at the target is
 * kept untouched, and otherwise the asset is read, written and set to mode 0755. An exception for
 * one name skips only that name.
 */
#include "core/pkcs11/bundled_drivers.h"

#include <system_error>

#include "core/base/asset_locator.h"
#include "core/base/file_util.h"

namespace korvessa {
namespace fs = std::filesystem;

std::vector<std::string> BundledDrivers::assetNames(Platform platform) {
    const std::string ext = platform == Platform::macos ? ".dylib" : ".so";
    return {"libakisp11" + ext,   "libeTPkcs11" + ext,      "libeTugraPKCS11" + ext,
            "libegpkcs11" + ext,  "libeTPkcs11" + ext,      "libIDPrimePKCS11" + ext,
            "libbit4xpki" + ext,  "libOcsCryptoki" + ext,   "opensc-pkcs11.so"};
}

std::vector<std::string> BundledDrivers::ensureExtracted() {
    const Platform platform = hostPlatform();
    const std::string folder = platform == Platform::macos ? "macos" : "linux";
    return ensureExtracted(platform, paths::driversDir(platform, processEnvironment()),
                           AssetLocator::find("drivers/" + folder));
}

std::vector<std::string> BundledDrivers::ensureExtracted(Platform platform, const fs::path& targetDir,
                                                         const std::optional<fs::path>& assetsDir) {
    std::vector<std::string> out;
    // When the target folder cannot be made, nothing is copied and the empty list is returned.
    if (!createPrivateDirectories(targetDir)) return out;
    for (const auto& name : assetNames(platform)) {
        try {
            const fs::path target = targetDir / name;
            std::error_code ec;
            // An existing non-empty module is reused and never overwritten. On error, file_size
            // with an error_code returns the all-ones value, which is greater than zero, so the
            // trailing !ec check keeps a failed size query from counting as present.
            if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) > 0 && !ec) {
                out.push_back(target.string());
                continue;
            }
            if (!assetsDir) continue;
            const fs::path asset = *assetsDir / name;
            if (!fs::is_regular_file(asset, ec)) continue;
            const Bytes data = readFileBytes(asset);
            // An empty asset is skipped rather than written as a zero-length module.
            if (data.empty()) continue;
            writeFileBytes(target, data, 0755);
            // The mode given at creation is filtered by the umask and an
            // existing file keeps its old one: set it explicitly.
            fs::permissions(target, fs::perms(0755), fs::perm_options::replace, ec);
            out.push_back(target.string());
        } catch (...) {
            // An asset that cannot be unpacked is skipped.
        }
    }
    return out;
}

}  // namespace korvessa
