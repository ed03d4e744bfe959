/*
 * Tests AssetLocator. roots() turns a Search (executable, build directory, source assets folder,
 * optional override) into an ordered list of asset folders, and find() returns the first root that
 * holds a relative path. A table covers installed and development layouts. A second test plants
 * files in temporary folders to check the lookup order, and the last one checks the running test
 * binary itself.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/asset_locator.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

// Creates the parent folders and writes a one-byte file, enough for find() to see it.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// The roots of an installed copy and of a development build. The working
// directory is never among them, whatever it holds.
TEST(AssetLocator, RootsComeFromTheInstallAndInDevelopmentFromTheSourceTree) {
    test::TempDir dir;
    const fs::path d = dir.path();
    const std::string override = (d / "override").string();
    // Search fields are given in the order executable, build folder, source assets, override. Only
    // an executable inside the build folder adds the override in front and the source assets at
    // the end, and a trailing slash on the build folder still counts.
    const struct {
        const char* what;
        AssetLocator::Search search;
        std::vector<fs::path> expected;
    } cases[] = {
        {"installed",
         {d / "opt/bin/korvessa", d / "build", d / "src/assets", override},
         {d / "opt/bin/../share/korvessa/assets", d / "opt/bin/assets"}},
        {"development build",
         {d / "build/src/cli/korvessa-cli", d / "build", d / "src/assets", override},
         {d / "override", d / "build/src/cli/../share/korvessa/assets", d / "build/src/cli/assets", d / "src/assets"}},
        {"development build, no override",
         {d / "build/src/cli/korvessa-cli", d / "build/", d / "src/assets", std::nullopt},
         {d / "build/src/cli/../share/korvessa/assets", d / "build/src/cli/assets", d / "src/assets"}},
        {"a sibling of the build tree is not inside it",
         {d / "build2/korvessa", d / "build", d / "src/assets", override},
         {d / "build2/../share/korvessa/assets", d / "build2/assets"}},
        {"executable unknown", {{}, d / "build", d / "src/assets", override}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared exactly, so both the order and the unnormalised ".." in each path matter.
        EXPECT_EQ(AssetLocator::roots(c.search), c.expected);
    }
}

TEST(AssetLocator, FindTakesTheFirstRootHoldingTheAsset) {
    test::TempDir dir;
    const fs::path d = dir.path();
    // With no build folder, the roots are bin/../share/korvessa/assets and then bin/assets.
    const auto roots = AssetLocator::roots({d / "bin" / "korvessa", {}, {}, std::nullopt});
    touch(d / "cwd" / "assets" / "tls" / "cacert.pem");
    // A file under the planted working folder is never found.
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots), std::nullopt);

    touch(d / "bin" / "assets" / "tls" / "cacert.pem");
    // lexically_normal is needed on the expected side because the returned path is normalised
    // while d / ... is not.
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots), (d / "bin" / "assets" / "tls" / "cacert.pem").lexically_normal());

    touch(d / "share" / "korvessa" / "assets" / "tls" / "cacert.pem");
    // The share root comes first, so once it holds the file it wins over bin/assets.
    EXPECT_EQ(AssetLocator::find("tls/cacert.pem", roots),
              (d / "share" / "korvessa" / "assets" / "tls" / "cacert.pem").lexically_normal());

    // A name that exists under no root gives nullopt.
    EXPECT_EQ(AssetLocator::find("certs", roots), std::nullopt);
}

// This test binary lives in the build tree: the running process counts as
// a development build and reads the source tree's assets, not the working
// directory's.
TEST(AssetLocator, RunningTestIsADevelopmentBuildThatIgnoresTheWorkingDirectory) {
    test::TempDir dir;
    touch(dir.path() / "assets" / "certs" / "planted.crt");
    const fs::path saved = fs::current_path();
    fs::current_path(dir.path());
    const auto roots = AssetLocator::roots();
    // The working folder is restored straight after roots(), before any check can fail and leave
    // it changed for later tests.
    fs::current_path(saved);
    for (const auto& root : roots) EXPECT_NE(root.lexically_normal(), (dir.path() / "assets").lexically_normal());
    ASSERT_FALSE(roots.empty());
    // weakly_canonical resolves the ".." and symlinks on both sides; the source tree's assets must
    // be the last root.
    EXPECT_EQ(fs::weakly_canonical(roots.back()), fs::weakly_canonical(fs::path(KORVESSA_SOURCE_DIR) / "assets"));
}

}  // namespace
}  // namespace korvessa
