/*
 * Checks that the per-platform folder helpers build their paths from an injected environment
 * lookup rather than the process environment, so each case supplies its own HOME and XDG values. A
 * table drives supportDir, logsDir, trustedDir and launchAtLoginFile for both platforms. The logs
 * and trusted folders are the support folder plus a fixed suffix, and driversDir is checked once
 * per platform after the loop.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/base/platform_paths.h"

namespace korvessa {
namespace {

// The lambda captures the map by value, so the lookup stays valid after the argument is gone. A
// missing name yields nullopt, which the helpers treat like an unset variable.
EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(PlatformPaths, BothPlatformsFollowTheirConventions) {
    const struct {
        const char* name;
        Platform platform;
        std::map<std::string, std::string> env;
        const char* support;
        const char* launch;
    } cases[] = {
        {"mac", Platform::macos, {{"HOME", "/Users/ayse"}},
         "/Users/ayse/Library/Application Support/com.velmora.korvessa",
         "/Users/ayse/Library/LaunchAgents/com.velmora.korvessa.plist"},
        {"mac without HOME", Platform::macos, {},
         "./Library/Application Support/com.velmora.korvessa", "./Library/LaunchAgents/com.velmora.korvessa.plist"},
        {"mac ignores XDG", Platform::macos, {{"HOME", "/Users/a"}, {"XDG_DATA_HOME", "/x"}},
         "/Users/a/Library/Application Support/com.velmora.korvessa",
         "/Users/a/Library/LaunchAgents/com.velmora.korvessa.plist"},
        {"linux", Platform::linuxOs, {{"HOME", "/home/ayse"}}, "/home/ayse/.local/share/com.velmora.korvessa",
         "/home/ayse/.config/autostart/com.velmora.korvessa.desktop"},
        {"linux XDG", Platform::linuxOs,
         {{"HOME", "/home/ayse"}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/conf"}},
         "/data/com.velmora.korvessa", "/conf/autostart/com.velmora.korvessa.desktop"},
        {"linux relative XDG ignored", Platform::linuxOs, {{"HOME", "/home/a"}, {"XDG_DATA_HOME", "rel"}},
         "/home/a/.local/share/com.velmora.korvessa", "/home/a/.config/autostart/com.velmora.korvessa.desktop"},
        {"linux without HOME", Platform::linuxOs, {}, "./.local/share/com.velmora.korvessa",
         "./.config/autostart/com.velmora.korvessa.desktop"},
    };
    // The expected results show the rules. A missing HOME falls back to "." as the base, and macOS
    // ignores XDG variables. On Linux, XDG_DATA_HOME or XDG_CONFIG_HOME replaces ~/.local/share or
    // ~/.config only when it is absolute, so "rel" is passed over.
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure in the loop body, since the table rows
        // otherwise look alike in the output.
        SCOPED_TRACE(c.name);
        const auto env = envOf(c.env);
        EXPECT_EQ(paths::supportDir(c.platform, env), c.support);
        EXPECT_EQ(paths::logsDir(c.platform, env), std::string(c.support) + "/logs");
        EXPECT_EQ(paths::trustedDir(c.platform, env), std::string(c.support) + "/trusted");
        EXPECT_EQ(paths::launchAtLoginFile(c.platform, env, "com.velmora.korvessa"), c.launch);
    }
    // The driver folder is the support folder plus drivers/ and the platform's own name, linux or
    // macos.
    EXPECT_EQ(paths::driversDir(Platform::linuxOs, envOf({{"HOME", "/h"}})),
              "/h/.local/share/com.velmora.korvessa/drivers/linux");
    EXPECT_EQ(paths::driversDir(Platform::macos, envOf({{"HOME", "/h"}})),
              "/h/Library/Application Support/com.velmora.korvessa/drivers/macos");
}

}  // namespace
}  // namespace korvessa
