#include <gtest/gtest.h>

#include <fstream>

#include "core/base/asset_locator.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(AssetLocator, TriesPackagedThenBesideExecutableThenWorkingDir) {
    test::TempDir dir;
    const fs::path exe = dir.path() / "bin" / "korvessa";
    const fs::path cwd = dir.path() / "cwd";
    const auto roots = AssetLocator::roots(exe, cwd, std::nullopt);
    ASSERT_EQ(roots.size(), 3u);

    touch(cwd / "assets" / "tls" / "cacert.pem");
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots), (cwd / "assets" / "tls" / "cacert.pem").lexically_normal());

    touch(dir.path() / "bin" / "assets" / "tls" / "cacert.pem");
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots),
              (dir.path() / "bin" / "assets" / "tls" / "cacert.pem").lexically_normal());

    touch(dir.path() / "share" / "korvessa" / "assets" / "tls" / "cacert.pem");
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots),
              (dir.path() / "share" / "korvessa" / "assets" / "tls" / "cacert.pem").lexically_normal());

    EXPECT_EQ(AssetLocator::find("certs", roots), std::nullopt);
}

TEST(AssetLocator, OverrideFolderComesFirst) {
    test::TempDir dir;
    touch(dir.path() / "override" / "certs" / "a.pem");
    touch(dir.path() / "bin" / "assets" / "certs" / "a.pem");
    const auto roots = AssetLocator::roots(dir.path() / "bin" / "exe", {}, (dir.path() / "override").string());
    EXPECT_EQ(AssetLocator::find("certs", roots), (dir.path() / "override" / "certs").lexically_normal());
}

}  // namespace
}  // namespace korvessa
