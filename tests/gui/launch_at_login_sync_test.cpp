/*
 * Checks that LaunchAtLoginSync writes or removes a Linux autostart entry only when
 * launchAtStartup changes. It also checks that a failure goes to its error callback without
 * turning the setting off. The item is built over the harness's temporary folder with a stubbed
 * environment, so no real home folder is touched.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/launch_at_login_sync.h"
#include "app/settings_notifier.h"
#include "core/base/file_util.h"
#include "support/app_harness.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::AppHarness;

// The fake environment answers only HOME. Passing nullopt leaves the home folder unknown, which
// the second test uses to force a failure.
LaunchAtLogin itemIn(const QTemporaryDir& dir, std::optional<std::string> home) {
    LaunchAtLogin::Options o;
    o.platform = Platform::linuxOs;
    o.env = [home](const std::string& name) -> std::optional<std::string> {
        return name == "HOME" ? home : std::nullopt;
    };
    o.appId = "com.velmora.korvessa";
    o.executable = "/opt/korvessa/bin/korvessa";
    o.recordFile = dir.filePath(QStringLiteral("record")).toStdString();
    return LaunchAtLogin(o);
}

TEST(LaunchAtLoginSync, FollowsTheSettingAndOnlyIt) {
    AppHarness app;
    SettingsNotifier* settings = app.services().settings();
    std::vector<std::string> errors;
    LaunchAtLoginSync sync(settings, itemIn(app.dir(), app.dir().path().toStdString()),
                           [&](const std::string& m) { errors.push_back(m); });
    const fs::path entry = sync.item().itemFile();
    // The setting is off at start, so the startup check must leave no entry.
    sync.checkAtStartup();
    EXPECT_FALSE(fs::exists(entry));

    settings->update(settings->state().copyWith({.launchAtStartup = true}));
    ASSERT_TRUE(AppHarness::waitFor([&] { return fs::exists(entry); }));
    // The entry must quote the executable and add --minimized.
    EXPECT_NE(readFileText(entry).find("Exec=\"/opt/korvessa/bin/korvessa\" --minimized\n"), std::string::npos);

    // Another setting's change leaves the user's copy of the entry alone.
    writeFileText(entry, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    settings->update(settings->state().copyWith({.closeToTray = false}));
    // A fixed 100 ms wait: the condition is always false, giving a wrongful rewrite time to show.
    AppHarness::waitFor([] { return false; }, 100);
    EXPECT_EQ(readFileText(entry), "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");

    settings->update(settings->state().copyWith({.launchAtStartup = false}));
    ASSERT_TRUE(AppHarness::waitFor([&] { return !fs::exists(entry); }));
    EXPECT_TRUE(errors.empty());
}

TEST(LaunchAtLoginSync, ReportsAFailureAndKeepsTheSetting) {
    AppSettings stored;
    stored.launchAtStartup = true;
    AppHarness app(stored);
    std::vector<std::string> errors;
    LaunchAtLoginSync sync(app.services().settings(), itemIn(app.dir(), std::nullopt),
                           [&](const std::string& m) { errors.push_back(m); });
    // The stored setting is on, so the startup check tries to install the entry, hits the missing
    // HOME and must report exactly one error.
    sync.checkAtStartup();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("home folder is unknown"), std::string::npos);
    EXPECT_TRUE(app.services().settings()->state().launchAtStartup);
}

}  // namespace
}  // namespace korvessa
