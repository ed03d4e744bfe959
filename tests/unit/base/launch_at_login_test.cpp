/*
 * Tests LaunchAtLogin, which keeps a per-user login item: an autostart desktop entry on Linux and
 * a LaunchAgent plist on macOS. Options give the platform, an environment lookup, an app id and
 * the executable, and the item file's path comes from HOME or XDG_CONFIG_HOME. apply(bool) writes
 * or deletes the item and reports a Change. checkAtStartup uses a record file holding the program
 * of the last written entry to decide whether to rewrite, remove or leave alone. The last test
 * starts a written entry with gio to check that the quoting works with a real launcher.
 */
#include "core/base/launch_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "core/base/file_util.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using Change = LaunchAtLogin::Change;

// The map is copied into the lambda, so lookups see only these variables and never the process
// environment; a missing name gives nullopt.
EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Sets only HOME, so with no XDG_CONFIG_HOME the entry goes under HOME/.config/autostart.
LaunchAtLogin::Options linuxOptions(const fs::path& home, const fs::path& executable) {
    LaunchAtLogin::Options o;
    o.platform = Platform::linuxOs;
    o.env = envOf({{"HOME", home.string()}});
    o.appId = "com.velmora.korvessa";
    o.executable = executable;
    return o;
}

// Returns the text after "\nExec=" up to the next newline, skipping the 6 characters of the key;
// "…\nExec=\"/p\" --minimized\n" gives "\"/p\" --minimized". An Exec on the very first line is not
// found, and a text with no Exec line gives an empty string.
std::string execLine(const std::string& text) {
    const auto start = text.find("\nExec=");
    if (start == std::string::npos) return {};
    return text.substr(start + 6, text.find('\n', start + 1) - start - 6);
}

TEST(LaunchAtLogin_DesktopEntry, HoldsExactlyTheKeysOfAnAutostartEntry) {
    // Checks the whole text, so key order and the trailing newline are fixed.
    EXPECT_EQ(LaunchAtLogin::desktopEntry("/opt/korvessa/bin/korvessa", "com.velmora.korvessa"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Korvessa\n"
              "Exec=\"/opt/korvessa/bin/korvessa\" --minimized\n"
              "Icon=com.velmora.korvessa\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(LaunchAtLogin_DesktopEntry, QuotesTheProgramForTheExecKey) {
    // The program is always quoted. A double quote, $, backtick or backslash first gets a
    // backslash, and the desktop-entry format then doubles every backslash, so a quote shows up as
    // \\" and a backslash as four. "%" is doubled to "%%", while the single quote, ";", "&" and
    // non-ASCII letters pass through unchanged.
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/home/ay se/bin/korvessa", R"("/home/ay se/bin/korvessa" --minimized)"},
        {"/home/a\"b/korvessa", R"("/home/a\\"b/korvessa" --minimized)"},
        {"/home/$USER/korvessa", R"("/home/\\$USER/korvessa" --minimized)"},
        {"/home/a`id`/korvessa", R"("/home/a\\`id\\`/korvessa" --minimized)"},
        {"/home/a\\b/korvessa", R"("/home/a\\\\b/korvessa" --minimized)"},
        {"/home/100%u/korvessa", R"("/home/100%%u/korvessa" --minimized)"},
        {"/home/a'b;c&d/korvessa", R"("/home/a'b;c&d/korvessa" --minimized)"},
        {"/home/Ayşe Öztürk/korvessa", R"("/home/Ayşe Öztürk/korvessa" --minimized)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(execLine(LaunchAtLogin::desktopEntry(c.path, "x")), c.exec);
    }
}

TEST(LaunchAtLogin_Apply, WritesTheEntryAtomicallyAndDeletesItWhenSwitchedOff) {
    test::TempDir home;
    const LaunchAtLogin item(linuxOptions(home.path(), "/opt/k/korvessa"));
    const fs::path entry = home.path() / ".config/autostart/com.velmora.korvessa.desktop";
    ASSERT_EQ(item.itemFile(), entry);

    auto on = item.apply(true);
    ASSERT_TRUE(on.isSuccess()) << on.exception().message();
    EXPECT_EQ(on.value(), Change::written);
    EXPECT_EQ(readFileText(entry), LaunchAtLogin::desktopEntry("/opt/k/korvessa", "com.velmora.korvessa"));
    // Masking with perms::all compares only the permission bits, which must be exactly owner read
    // and write.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Only the finished file, no working copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    // Switching off removes the entry; doing it again finds nothing and reports none.
    auto off = item.apply(false);
    ASSERT_TRUE(off.isSuccess());
    EXPECT_EQ(off.value(), Change::removed);
    EXPECT_FALSE(fs::exists(entry));
    auto again = item.apply(false);
    ASSERT_TRUE(again.isSuccess());
    EXPECT_EQ(again.value(), Change::none);
}

TEST(LaunchAtLogin_Apply, FollowsXdgConfigHomeAndRefusesAnUnknownHome) {
    test::TempDir dir;
    auto options = linuxOptions(dir.path() / "home", "/opt/k/korvessa");
    // XDG_CONFIG_HOME takes priority over HOME/.config when both are set.
    options.env = envOf({{"HOME", (dir.path() / "home").string()}, {"XDG_CONFIG_HOME", (dir.path() / "conf").string()}});
    ASSERT_TRUE(LaunchAtLogin(options).apply(true).isSuccess());
    EXPECT_TRUE(fs::exists(dir.path() / "conf/autostart/com.velmora.korvessa.desktop"));

    // Never below the current folder.
    for (const auto& env : {envOf({}), envOf({{"HOME", "relative"}})}) {
        options.env = env;
        const LaunchAtLogin item(options);
        // With no HOME or a relative HOME there is no item file, and apply refuses instead of
        // writing below the working folder.
        EXPECT_TRUE(item.itemFile().empty());
        EXPECT_TRUE(item.apply(true).isFailure());
    }
}

// What a start finds, and what it leaves.
TEST(LaunchAtLogin_CheckAtStartup, RewritesOnlyForASwitchedSettingOrAMovedProgram) {
    const std::string userEntry = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/true\n";
    // The entry is rewritten only when the setting no longer matches what is on disk, or when the
    // recorded program differs from the current one and the entry still exists. An entry the user
    // deleted or edited is otherwise left as it is, and a moved entry keeps its Hidden and
    // autostart switches.
    const struct {
        const char* name;
        bool enabled;
        std::optional<std::string> record;  // program of the last written entry
        std::optional<std::string> entry;   // what the file holds at start
        Change change;
        std::optional<std::string> after;   // the file afterwards; nullopt: absent
    } cases[] = {
        {"switched on while not running", true, std::nullopt, std::nullopt, Change::written,
         LaunchAtLogin::desktopEntry("/new/korvessa", "com.velmora.korvessa")},
        {"switched off while not running", false, "/new/korvessa",
         LaunchAtLogin::desktopEntry("/new/korvessa", "com.velmora.korvessa"), Change::removed, std::nullopt},
        {"unchanged: the user's edits stay", true, "/new/korvessa", userEntry, Change::none, userEntry},
        {"moved: rewritten, the user's switches kept", true, "/old/korvessa",
         "[Desktop Entry]\nExec=/old/korvessa --minimized\nHidden=true\nX-GNOME-Autostart-enabled=false\n",
         Change::written,
         LaunchAtLogin::desktopEntry("/new/korvessa", "com.velmora.korvessa", {.hidden = "true", .autostartEnabled = "false"})},
        {"moved, but deleted by the user: stays deleted", true, "/old/korvessa", std::nullopt, Change::none,
         std::nullopt},
        {"off and never ours: the user's own entry stays", false, std::nullopt, userEntry, Change::none, userEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        const LaunchAtLogin item(linuxOptions(home.path(), "/new/korvessa"));
        // Both folders are created first because the test writes the record and the entry before
        // any apply does.
        ASSERT_TRUE(createPrivateDirectories(item.itemFile().parent_path()));
        ASSERT_TRUE(createPrivateDirectories(item.recordFile().parent_path()));
        if (c.record) writeFileText(item.recordFile(), *c.record);
        if (c.entry) writeFileText(item.itemFile(), *c.entry);

        auto result = item.checkAtStartup(c.enabled);
        ASSERT_TRUE(result.isSuccess()) << result.exception().message();
        EXPECT_EQ(result.value(), c.change);
        if (c.after) {
            ASSERT_TRUE(fs::exists(item.itemFile()));
            EXPECT_EQ(readFileText(item.itemFile()), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(item.itemFile()));
        }
        // The next start has nothing left to do.
        auto next = item.checkAtStartup(c.enabled);
        ASSERT_TRUE(next.isSuccess());
        EXPECT_EQ(next.value(), Change::none);
    }
}

TEST(LaunchAtLogin_CheckAtStartup, ReadsOnlyTheTwoSwitchesOfTheMainGroup) {
    // A commented line is skipped, spaces around a key and its value are trimmed, and "maybe" is
    // not taken as a switch. Keys in a group other than [Desktop Entry] are ignored, so only
    // Hidden=false is read.
    const auto flags = LaunchAtLogin::readUserFlags(
        "# Hidden=true\n[Desktop Entry]\n Hidden = false \nX-GNOME-Autostart-enabled=maybe\n"
        "[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(flags.hidden, "false");
    EXPECT_FALSE(flags.autostartEnabled);
}

TEST(LaunchAtLogin_Mac, WritesTheLaunchAgentOfTheBundle) {
    test::TempDir home;
    LaunchAtLogin::Options options;
    options.platform = Platform::macos;
    options.env = envOf({{"HOME", home.path().string()}});
    // The app id contains "&": the file name keeps it raw, while the plist Label gets it escaped
    // as &amp;.
    options.appId = "com.velmora.k&v";
    options.executable = "/Applications/Korvessa.app/Contents/MacOS/Korvessa";
    const LaunchAtLogin item(options);
    EXPECT_EQ(item.itemFile(), home.path() / "Library/LaunchAgents/com.velmora.k&v.plist");
    EXPECT_EQ(item.program(), "/Applications/Korvessa.app/Contents/MacOS/Korvessa");
    ASSERT_TRUE(item.apply(true).isSuccess());
    EXPECT_EQ(readFileText(item.itemFile()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>com.velmora.k&amp;v</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/Applications/Korvessa.app/Contents/MacOS/Korvessa</string>\n"
              "        <string>--minimized</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "    <key>KeepAlive</key>\n"
              "    <false/>\n"
              "    <key>ProcessType</key>\n"
              "    <string>Interactive</string>\n"
              "</dict>\n"
              "</plist>\n");
    ASSERT_TRUE(item.apply(false).isSuccess());
    EXPECT_FALSE(fs::exists(item.itemFile()));
}

TEST(LaunchAtLogin_Mac, FindsTheBundleFromTheExecutable) {
    // launchAppPath takes the innermost ".app" folder counting from the end, and returns a path
    // without one unchanged; ".apps" does not count. executableInsideBundle gives Contents/MacOS/
    // plus the bundle name without ".app", so Inner.app starts Inner even though the running file
    // was x.
    const struct {
        const char* executable;
        const char* app;
        const char* program;
    } cases[] = {
        {"/Applications/Korvessa.app/Contents/MacOS/Korvessa", "/Applications/Korvessa.app",
         "/Applications/Korvessa.app/Contents/MacOS/Korvessa"},
        // The innermost bundle from the end: a helper app inside the main one.
        {"/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x", "/A/Outer.app/Contents/Helpers/Inner.app",
         "/A/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/Inner"},
        {"/usr/local/bin/korvessa", "/usr/local/bin/korvessa", "/usr/local/bin/korvessa"},
        {"/opt/app.apps/korvessa", "/opt/app.apps/korvessa", "/opt/app.apps/korvessa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const auto app = LaunchAtLogin::launchAppPath(c.executable);
        EXPECT_EQ(app, fs::path(c.app));
        EXPECT_EQ(LaunchAtLogin::executableInsideBundle(app), fs::path(c.program));
    }
    // &, <, > and " are escaped, and the single quote is left as it is.
    EXPECT_EQ(LaunchAtLogin::xmlEscape("a&<b>\"'"), "a&amp;&lt;b&gt;&quot;'");
}

TEST(LaunchAtLogin_Program, AnAppImageIsStartedFromItsImage) {
    test::TempDir dir;
    const fs::path image = dir.path() / "Korvessa-x86_64.AppImage";
    writeFileText(image, "");
    // An absolute APPIMAGE replaces the path inside the mounted image, so login starts the image
    // file; a relative APPIMAGE, or none, leaves the executable as it is.
    EXPECT_EQ(LaunchAtLogin::runningProgram("/tmp/.mount_Korv1/usr/bin/korvessa", envOf({{"APPIMAGE", image.string()}})),
              image);
    EXPECT_EQ(LaunchAtLogin::runningProgram("/usr/bin/korvessa", envOf({{"APPIMAGE", "rel/x.AppImage"}})),
              "/usr/bin/korvessa");
    EXPECT_EQ(LaunchAtLogin::runningProgram("/usr/bin/korvessa", envOf({})), "/usr/bin/korvessa");
}

// GLib's own launcher reads the entry the way GNOME's session manager does:
// the program at an awkward path must start with --minimized. (Not with a
// "%" in the path: GLib 2.74 looks for the program before it turns "%%"
// back into "%", so no spelling of such a path starts under GNOME; the
// table above checks that "%" is written as the format asks.)
TEST(LaunchAtLogin_GioLaunch, TheDesktopStartsTheProgramAtAnAwkwardPath) {
    // Needs the gio tool from the named package.
    KORVESSA_REQUIRE_TOOL("gio", "libglib2.0-bin");
    test::TempDir dir;
    // The folder name holds a space, a double quote, $HOME, a backtick, a backslash, a single
    // quote, ";" and "&", covering each escaping rule above except "%".
    const fs::path folder = dir.path() / "a b\"c$HOME`d\\e'g;h&i";
    ASSERT_TRUE(createPrivateDirectories(folder));
    const fs::path program = folder / "korvessa";
    const fs::path out = dir.path() / "args.txt";
    writeFileText(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + test::shellQuote(out) + "\n", 0700);

    const LaunchAtLogin item(linuxOptions(dir.path() / "home", program));
    ASSERT_TRUE(item.apply(true).isSuccess());
    const auto run = test::runCaptured("env -u DBUS_SESSION_BUS_ADDRESS gio launch " + test::shellQuote(item.itemFile()),
                                       dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Polls for up to 100 × 50 ms = 5 seconds for the output file to appear.
    for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The launcher forks; the file may be there before it is complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(fs::exists(out));
    // Exactly the program's own path and a single --minimized argument arrive, so the quoting
    // survives the launcher intact.
    EXPECT_EQ(readFileText(out), program.string() + "\n--minimized\n");
}

}  // namespace
}  // namespace korvessa
