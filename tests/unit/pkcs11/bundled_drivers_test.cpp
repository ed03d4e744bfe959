/*
 * Tests for BundledDrivers: ensureExtracted copies a platform's driver assets into a target folder
 * and returns the paths of usable drivers, and assetNames gives each platform's file list. Each
 * test builds throwaway folders with TempDir and writes small fake module files. It then checks
 * the returned path list, the file contents and the permission bits of what was written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/base/file_util.h"
#include "core/pkcs11/bundled_drivers.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

TEST(BundledDrivers, EnsureExtracted_UnpacksNonEmptyAssetsExecutable) {
    test::TempDir dir;
    const fs::path assets = dir.path() / "assets/drivers/linux";
    const fs::path target = dir.path() / "support/drivers/linux";
    fs::create_directories(assets);
    writeFileText(assets / "libakisp11.so", "akis module");
    writeFileText(assets / "libeTPkcs11.so", "safenet module");
    // An empty asset is not copied and gets no path in the result, as the exists check below
    // confirms.
    writeFileText(assets / "libbit4xpki.so", "");  // empty: skipped
    // A .dylib name is not on the Linux list, so ensureExtracted ignores this file for
    // Platform::linuxOs.
    writeFileText(assets / "libakisp11.dylib", "mac only");

    const auto paths = BundledDrivers::ensureExtracted(Platform::linuxOs, target, assets);
    const std::string akis = (target / "libakisp11.so").string();
    const std::string safenet = (target / "libeTPkcs11.so").string();
    // libeTPkcs11 is listed twice among the assets, so its path comes twice.
    EXPECT_EQ(paths, (std::vector<std::string>{akis, safenet, safenet}));
    EXPECT_EQ(readFileText(akis), "akis module");
    EXPECT_FALSE(fs::exists(target / "libbit4xpki.so"));
    struct stat st {};
    ASSERT_EQ(::stat(akis.c_str(), &st), 0);
    // Only the permission bits are compared. 0755 gives the owner read, write and execute, and
    // everyone else read and execute.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(BundledDrivers, EnsureExtracted_KeepsAnUnpackedDriverAndNeverFails) {
    test::TempDir dir;
    const fs::path assets = dir.path() / "assets";
    const fs::path target = dir.path() / "drivers";
    fs::create_directories(assets);
    fs::create_directories(target);
    writeFileText(assets / "opensc-pkcs11.so", "new build");
    writeFileText(target / "opensc-pkcs11.so", "already unpacked");
    writeFileText(target / "libegpkcs11.so", "");  // empty leftover: replaced when an asset exists, else skipped

    // The target already holds a non-empty copy, so it is kept rather than overwritten by the
    // asset, as the next check shows.
    EXPECT_EQ(BundledDrivers::ensureExtracted(Platform::linuxOs, target, assets),
              std::vector<std::string>{(target / "opensc-pkcs11.so").string()});
    EXPECT_EQ(readFileText(target / "opensc-pkcs11.so"), "already unpacked");
    // With no assets folder, a driver that is already unpacked is still found and returned.
    EXPECT_EQ(BundledDrivers::ensureExtracted(Platform::linuxOs, target, std::nullopt),
              std::vector<std::string>{(target / "opensc-pkcs11.so").string()});

    // A target folder that cannot exist (a file is in the way).
    writeFileText(dir.path() / "blocker", "x");
    // Creating the target fails because blocker is a regular file; the call is expected to return
    // an empty list rather than throw.
    EXPECT_TRUE(BundledDrivers::ensureExtracted(Platform::linuxOs, dir.path() / "blocker/drivers", assets).empty());
}

TEST(BundledDrivers, AssetNames_FollowThePlatform) {
    const auto mac = BundledDrivers::assetNames(Platform::macos);
    const auto onLinux = BundledDrivers::assetNames(Platform::linuxOs);
    ASSERT_EQ(mac.size(), onLinux.size());
    // Both lists keep the same order. The first entry takes the platform's library suffix, while
    // the last keeps .so on both.
    EXPECT_EQ(mac.front(), "libakisp11.dylib");
    EXPECT_EQ(onLinux.front(), "libakisp11.so");
    EXPECT_EQ(mac.back(), "opensc-pkcs11.so");
    EXPECT_EQ(onLinux.back(), "opensc-pkcs11.so");
}

}  // namespace
}  // namespace korvessa
