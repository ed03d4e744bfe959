/*
 * Tests the browser extension detector and installer against a fake home folder and PATH built per
 * test, recording every process start and URL open instead of performing it. The detector lists
 * one row per supported browser, marking it present from its config root or a program on PATH. It
 * finds the extension in Chromium profiles, in Firefox profiles named by profiles.ini, or on macOS
 * in a pluginkit listing passed in as a callback. The installer takes such a row and opens the
 * store in that browser or in the default handler. On macOS it also writes a Chromium
 * external-extension hint file.
 */
#include <gtest/gtest.h>

#include <map>

#include "build_config.h"
#include "core/base/file_util.h"
#include "core/browser/browser_extension_detector.h"
#include "core/browser/browser_extension_installer.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

// This is the built-in store id; effectiveStoreId falls back to it whenever a setting is not a
// valid id.
const std::string kChromeId = build::kChromeExtensionId;

EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Parent folders are created private first because writeFileText is given only the file. A failed
// ASSERT here returns from this helper only, not from the calling test.
void put(const fs::path& file, const std::string& text, unsigned mode = 0600) {
    ASSERT_TRUE(createPrivateDirectories(file.parent_path()));
    writeFileText(file, text, mode);
}

// A user's home folder and a PATH of programs, built per test.
struct FixtureHome {
    // TempDir is declared first so it is constructed before home and bin, which are computed from
    // its path; reordering these members would break that.
    test::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";

    FixtureHome() {
        fs::create_directories(home);
        fs::create_directories(bin);
    }
    // Mode 0755 makes the stub executable, which findOnPath requires.
    void program(const std::string& name) { put(bin / name, "#!/bin/sh\n", 0755); }
    // Only HOME and PATH are visible, so no XDG variable from the test machine can leak in.
    EnvLookup env() const { return envOf({{"HOME", home.string()}, {"PATH", bin.string()}}); }
    // The platform defaults to Linux; the macOS test builds its Options itself to add the Safari
    // callback.
    std::vector<BrowserExtensionInfo> detect(Platform platform = Platform::linuxOs) const {
        BrowserExtensionDetector::Options o;
        o.platform = platform;
        o.env = env();
        o.storeId = kChromeId;
        return BrowserExtensionDetector(o).detect();
    }
};

// Throws rather than returning a fallback, so a missing row fails the test with the id in the
// message.
const BrowserExtensionInfo& row(const std::vector<BrowserExtensionInfo>& list, const std::string& id) {
    for (const auto& info : list)
        if (info.id == id) return info;
    throw std::runtime_error("no row " + id);
}

TEST(BrowserExtensionDetector_Linux, NothingInstalledGivesFiveEmptyRowsAndNoSafari) {
    FixtureHome user;
    // A folder a packager left behind is no browser without its profile list.
    fs::create_directories(user.home / ".config/microsoft-edge");
    // Only the directories exist, with no Local State or profiles.ini inside, and neither may
    // count as a browser.
    fs::create_directories(user.home / ".mozilla/firefox");
    const auto list = user.detect();
    std::vector<std::string> ids;
    for (const auto& info : list) {
        ids.push_back(info.id);
        EXPECT_FALSE(info.browserPresent) << info.name;
        EXPECT_FALSE(info.extensionInstalled) << info.name;
        EXPECT_FALSE(info.extensionVersion) << info.name;
    }
    // The Linux order is fixed and has no Safari row; the checks below index rows by position, so
    // a new browser would shift them.
    EXPECT_EQ(ids, (std::vector<std::string>{"google-chrome", "microsoft-edge", "brave", "chromium", "mozilla-firefox"}));
    // Each store address is built from a build-time host. The Chrome page uses the store id, while
    // Edge and Firefox use a search for the extension's name.
    EXPECT_EQ(list[0].storePage, "https://" + std::string(build::kChromeStoreHost) + "/detail/korvessa-bridge/" + kChromeId);
    EXPECT_EQ(list[1].storePage, "https://" + std::string(build::kEdgeStoreHost) + "/addons/search/Korvessa%20Bridge");
    EXPECT_EQ(list[4].storePage,
              "https://" + std::string(build::kFirefoxStoreHost) + "/firefox/search/?q=Korvessa+Bridge");
    EXPECT_EQ(list[2].extensionsPage, "brave://extensions");
}

TEST(BrowserExtensionDetector_Linux, FindsTheExtensionInChromiumProfiles) {
    FixtureHome user;
    // Chrome: a localised manifest name, recognised by the extension's id.
    const fs::path chrome = user.home / ".config/google-chrome";
    put(chrome / "Local State", "{}");
    // A foreign extension sits beside the real one in the same profile and must not be picked.
    put(chrome / "Default/Extensions/aaaabbbbccccddddeeeeffffgggghhhh/2.0_0/manifest.json",
        R"({"name":"__MSG_appName__","version":"2.0"})");
    put(chrome / "Default/Extensions" / kChromeId / "1.2.0_0/manifest.json",
        R"({"name":"__MSG_appName__","version":"1.2.0"})");
    // Chromium from Snap: a development copy under another id, found by its
    // name in a profile past the fourth.
    const fs::path snap = user.home / "snap/chromium/common/chromium";
    put(snap / "Local State", "{}");
    // A damaged manifest in one profile is skipped without stopping the scan of the next.
    put(snap / "Profile 7/Extensions/ppppoooonnnnmmmmllllkkkkjjjjiiii/0.3_0/manifest.json", "{damaged");
    put(snap / "Profile 12/Extensions/ppppoooonnnnmmmmllllkkkkjjjjiiii/0.4_0/manifest.json",
        R"j({"name":"Korvessa Bridge (dev)"})j");
    // Brave: on PATH only. Edge: another extension whose localised name is a
    // placeholder, which says nothing about it even when it holds the word.
    user.program("brave-browser");
    const fs::path edge = user.home / ".var/app/com.microsoft.Edge/config/microsoft-edge";
    put(edge / "Local State", "{}");
    put(edge / "Default/Extensions/aaaabbbbccccddddeeeeffffgggghhhh/1.0_0/manifest.json",
        R"({"name":"__MSG_korvessa__","version":"1.0"})");

    const auto list = user.detect();
    const auto& c = row(list, "google-chrome");
    EXPECT_TRUE(c.browserPresent);
    EXPECT_TRUE(c.extensionInstalled);
    EXPECT_EQ(c.extensionVersion, "1.2.0");
    // Chrome is found through its config root only, so no program path is recorded; Brave below is
    // the reverse case.
    EXPECT_TRUE(c.executable.empty());

    const auto& chromium = row(list, "chromium");
    EXPECT_TRUE(chromium.browserPresent);
    EXPECT_TRUE(chromium.extensionInstalled);
    EXPECT_EQ(chromium.extensionVersion, "0.4_0");  // no version in the manifest: the folder's

    const auto& brave = row(list, "brave");
    EXPECT_TRUE(brave.browserPresent);
    EXPECT_FALSE(brave.extensionInstalled);
    EXPECT_EQ(brave.executable, user.bin / "brave-browser");

    const auto& edgeRow = row(list, "microsoft-edge");
    EXPECT_TRUE(edgeRow.browserPresent);
    // The Edge root under .var/app counts as present even though no extension matches.
    EXPECT_FALSE(edgeRow.extensionInstalled);
}

TEST(BrowserExtensionDetector_Linux, ReadsFirefoxProfilesFromProfilesIni) {
    FixtureHome user;
    const fs::path root = user.home / ".mozilla/firefox";
    const fs::path elsewhere = user.dir.path() / "profiles elsewhere/work";
    // Only Profile sections supply paths. IsRelative=1 joins Path to the root, IsRelative=0 uses
    // it as it stands, and the other sections add nothing.
    put(root / "profiles.ini", "[Install4F96D1932A9F858E]\nDefault=abc.default-release\n\n"
                               "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default-release\n\n"
                               "[Profile1]\nName=work\nIsRelative=0\nPath=" + elsewhere.string() + "\n\n"
                               "[General]\nStartWithLastProfile=1\n");
    // The first listed profile has an unreadable extensions.json and is skipped, so the match must
    // come from the second. Its addons array also holds a bare 7, which is passed over.
    put(root / "abc.default-release/extensions.json", "not json");
    // The add-on's own name is absent; its default locale names it.
    put(elsewhere / "extensions.json",
        R"({"schemaVersion":35,"addons":[7,{"id":"uBlock0@raymondhill.net","version":"1.5"},)"
        R"({"id":"bridge@example.org","version":"0.9","path":"/x.xpi","defaultLocale":{"name":"Korvessa Bridge"}}]})");
    // An add-on in a folder profiles.ini does not list is not looked at.
    put(root / "stray.profile/extensions.json", R"({"addons":[{"id":"korvessa@x","version":"9"}]})");

    // firefoxProfiles is static and takes the ini text, so it is checked on its own before the
    // full scan.
    EXPECT_EQ(BrowserExtensionDetector::firefoxProfiles(root, readFileText(root / "profiles.ini")),
              (std::vector<fs::path>{root / "abc.default-release", elsewhere}));
    const auto list = user.detect();
    const auto& firefox = row(list, "mozilla-firefox");
    EXPECT_TRUE(firefox.browserPresent);
    EXPECT_TRUE(firefox.extensionInstalled);
    EXPECT_EQ(firefox.extensionVersion, "0.9");
}

TEST(BrowserExtensionDetector_Linux, KnowsFirefoxByItsAddonIdInSandboxedRoots) {
    // A fresh home is built per root, so a hit in the first pass cannot leak into the second.
    for (const char* root : {"snap/firefox/common/.mozilla/firefox", ".var/app/org.mozilla.firefox/.mozilla/firefox"}) {
        SCOPED_TRACE(root);
        FixtureHome user;
        put(user.home / root / "profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
        // No name is given, so only the id from the build config can identify the add-on.
        put(user.home / root / "p/extensions.json",
            std::string(R"({"addons":[{"id":")") + build::kFirefoxExtensionId + R"(","version":"1.0.1"}]})");
        const auto list = user.detect();
        const auto& firefox = row(list, "mozilla-firefox");
        EXPECT_TRUE(firefox.browserPresent);
        EXPECT_TRUE(firefox.extensionInstalled);
        EXPECT_EQ(firefox.extensionVersion, "1.0.1");
    }
}

TEST(BrowserExtensionDetector_Linux, SearchesOnlyAbsolutePathEntriesForPrograms) {
    FixtureHome user;
    user.program("firefox");
    // Mode 0644 leaves the file present but not executable, so it is not found.
    put(user.bin / "chromium", "not executable", 0644);
    const auto env = [&](const std::string& path) { return envOf({{"PATH", path}}); };
    EXPECT_EQ(BrowserExtensionDetector::findOnPath("firefox", env("/nonexistent:" + user.bin.string())),
              user.bin / "firefox");
    EXPECT_FALSE(BrowserExtensionDetector::findOnPath("chromium", env(user.bin.string())));
    // A name containing a slash is not resolved against PATH entries.
    EXPECT_FALSE(BrowserExtensionDetector::findOnPath("../bin/firefox", env(user.bin.string())));
    // An empty or relative entry would be the current folder.
    const fs::path cwd = fs::current_path();
    // The working directory is process-wide. It is switched to bin, where firefox exists, so an
    // entry taken as relative would find it, and then put back. Only EXPECT, not ASSERT, sits in
    // between, so the restore always runs.
    fs::current_path(user.bin);
    EXPECT_FALSE(BrowserExtensionDetector::findOnPath("firefox", env(":.:bin")));
    fs::current_path(cwd);
}

TEST(BrowserExtensionDetector_Mac, SixRowsPresentByTheirFoldersSafariThroughPluginkit) {
    FixtureHome user;
    // The Library/Safari folder alone marks Safari present.
    fs::create_directories(user.home / "Library/Safari");
    const fs::path chrome = user.home / "Library/Application Support/Google/Chrome";
    put(chrome / "Default/Extensions/ppppoooonnnnmmmmllllkkkkjjjjiiii/3.1_0/manifest.json",
        R"({"name":"Korvessa Bridge","version":"3.1"})");
    BrowserExtensionDetector::Options o;
    o.platform = Platform::macos;
    o.env = user.env();
    o.storeId = kChromeId;
    // The callback stands in for the pluginkit listing. The second line, carrying the extension's
    // bundle id, counts as installed; the first does not.
    o.listSafariExtensions = [] {
        return std::optional<std::string>("     com.apple.Safari.x(1.0)\n+    com.velmora.Korvessa.Extension(2.0)\tABC\n");
    };
    const auto list = BrowserExtensionDetector(o).detect();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[5].id, "safari");
    EXPECT_TRUE(list[5].browserPresent);
    EXPECT_TRUE(list[5].extensionInstalled);
    // Safari gets no version even though the listing shows one in parentheses.
    EXPECT_FALSE(list[5].extensionVersion);
    EXPECT_TRUE(list[0].extensionInstalled);
    EXPECT_EQ(list[0].extensionVersion, "3.1");
    EXPECT_FALSE(list[4].browserPresent);
    // _scanSafari takes the text after the leading marker and spaces and before the tab as the id,
    // keeping the parenthesised part.
    EXPECT_EQ(BrowserExtensionDetector::_scanSafari("+    com.velmora.Korvessa(1)\tX\n")->id, "com.velmora.Korvessa(1)");
    EXPECT_FALSE(BrowserExtensionDetector::_scanSafari("com.apple.x\n"));
    // macOsAppName maps a row name to the app name passed to open -a; a name with no mapping gives
    // nullopt.
    EXPECT_EQ(BrowserExtensionDetector::macOsAppName("Brave"), "Brave Browser");
    EXPECT_EQ(BrowserExtensionDetector::macOsAppName("Mozilla Firefox"), "Firefox");
    EXPECT_FALSE(BrowserExtensionDetector::macOsAppName("Opera"));
}

TEST(BrowserExtensionDetector_StoreId, OnlyAChromeWebStoreIdReplacesTheBuiltInOne) {
    // A valid id is exactly 32 letters from a to p, and surrounding whitespace is trimmed first.
    // Upper case, a 33rd letter or any other character falls back to the built-in id, as does an
    // empty or absent setting.
    const std::string other = "abcdefghijklmnopabcdefghijklmnop";
    const struct {
        std::optional<std::string> setting;
        std::string expected;
    } cases[] = {
        {std::nullopt, kChromeId},
        {"", kChromeId},
        {"  " + other + "\n", other},
        {"abcdefghijklmnopabcdefghijklmnoq", kChromeId},  // q is outside a-p
        {"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", kChromeId},
        {other + "a", kChromeId},
        {"../../../../etc/passwdabcdefghij", kChromeId},
    };
    for (const auto& c : cases) {
        // value_or keeps the trace readable for the absent case.
        SCOPED_TRACE(c.setting.value_or("(absent)"));
        EXPECT_EQ(BrowserExtensionDetector::effectiveStoreId(c.setting), c.expected);
    }
}

// What the installer started, and with what.
struct Recorder {
    // Each recorded call is the program followed by its arguments; started and ran belong to the
    // first two launchers, opened to the third.
    std::vector<std::vector<std::string>> started, ran;
    std::vector<std::string> opened;
    // These flags set what the fake launchers report: whether a start or open succeeds, and the
    // exit status of a run.
    bool startWorks = true, openWorks = true;
    int runStatus = 0;
    // The lambdas capture this, so the Recorder must outlive the installer that holds them.
    BrowserLaunchers launchers() {
        return {[this](const std::string& p, const std::vector<std::string>& a) {
                    std::vector<std::string> call{p};
                    call.insert(call.end(), a.begin(), a.end());
                    started.push_back(call);
                    return startWorks;
                },
                [this](const std::string& p, const std::vector<std::string>& a) {
                    std::vector<std::string> call{p};
                    call.insert(call.end(), a.begin(), a.end());
                    ran.push_back(call);
                    return runStatus;
                },
                [this](const std::string& url) {
                    opened.push_back(url);
                    return openWorks;
                }};
    }
};

// Builds a row for a browser that is present but lacks the extension. The id comes from idOf, so
// it matches what the detector would produce.
BrowserExtensionInfo info(const std::string& name, BrowserFamily family, fs::path executable = {}) {
    BrowserExtensionInfo i;
    i.id = BrowserExtensionDetector::idOf(name);
    i.name = name;
    i.family = family;
    i.browserPresent = true;
    i.storePage = "https://store.example/page";
    i.extensionsPage = "x-settings:extensions";
    i.executable = std::move(executable);
    return i;
}

TEST(BrowserExtensionInstaller_Linux, OpensTheStoreInThatBrowserAndWritesNoHint) {
    FixtureHome user;
    Recorder r;
    // The installer gets platform, environment and launchers as one aggregate, in that order.
    const BrowserExtensionInstaller installer({Platform::linuxOs, user.env(), r.launchers()});

    auto result = installer.install(info("Google Chrome", BrowserFamily::chromium, "/usr/bin/google-chrome"), kChromeId);
    EXPECT_EQ(result.message, "Opened the extension store. Install Korvessa Bridge there.");
    ASSERT_EQ(r.started.size(), 1u);
    // On Linux the row's executable is started with the store page as its only argument.
    EXPECT_EQ(r.started[0], (std::vector<std::string>{"/usr/bin/google-chrome", "https://store.example/page"}));
    EXPECT_TRUE(r.opened.empty());
    // Chrome ignores per-user hint files on Linux: none is written.
    EXPECT_TRUE(fs::is_empty(user.home));

    // Without its program, or when it does not start: the default handler.
    r.startWorks = false;
    (void)installer.install(info("Brave", BrowserFamily::chromium, "/usr/bin/brave-browser"), kChromeId);
    (void)installer.install(info("Chromium", BrowserFamily::chromium), kChromeId);
    // Brave's start failed and Chromium has no program, so both fall through to the default opener
    // with the same page.
    EXPECT_EQ(r.opened, (std::vector<std::string>{"https://store.example/page", "https://store.example/page"}));

    r.openWorks = false;
    // When the opener also fails, the message names the store or, for Firefox, its add-ons.
    EXPECT_EQ(installer.install(info("Chromium", BrowserFamily::chromium), kChromeId).message,
              "Could not open the store URL.");
    EXPECT_EQ(installer.install(info("Mozilla Firefox", BrowserFamily::firefox), kChromeId).message,
              "Could not open Firefox add-ons.");
    r.startWorks = true;
    EXPECT_EQ(installer.install(info("Mozilla Firefox", BrowserFamily::firefox, "/usr/bin/firefox"), kChromeId).message,
              "Opened Firefox add-ons page.");

    auto installed = info("Mozilla Firefox", BrowserFamily::firefox, "/usr/bin/firefox");
    installed.extensionInstalled = true;
    const auto before = r.started.size();
    // A row already marked installed returns early without starting anything.
    EXPECT_EQ(installer.install(installed, kChromeId).message, "Already installed");
    EXPECT_EQ(r.started.size(), before);
}

TEST(BrowserExtensionInstaller_Mac, RegistersTheHintAndOpensTheBrowserByName) {
    FixtureHome user;
    Recorder r;
    const BrowserExtensionInstaller installer({Platform::macos, user.env(), r.launchers()});

    EXPECT_EQ(installer.install(info("Brave", BrowserFamily::chromium), kChromeId).message,
              "Registered for auto-install on next browser launch.");
    ASSERT_EQ(r.ran.size(), 1u);
    // On macOS the browser is opened by app name through the run launcher, not by an executable
    // path.
    EXPECT_EQ(r.ran[0], (std::vector<std::string>{"open", "-a", "Brave Browser", "https://store.example/page"}));
    // The hint file is named after the store id and points at the update service.
    const fs::path hint =
        user.home / "Library/Application Support/BraveSoftware/Brave-Browser/External Extensions" / (kChromeId + ".json");
    EXPECT_EQ(readFileText(hint),
              R"({"external_update_url":"https://)" + std::string(build::kChromeUpdateHost) + R"(/service/update2/crx"})");

    // No id, or one that is no Chromium id: the store only, no file.
    for (const char* id : {"", "../../evil"}) {
        // Neither the empty id nor the path-like one reaches the file system: no hint is written,
        // and the Chromium support folder is not even created.
        EXPECT_EQ(installer.install(info("Chromium", BrowserFamily::chromium), id).message, "Opened the extension store.");
    }
    EXPECT_FALSE(fs::exists(user.home / "Library/Application Support/Chromium"));

    // `open -a` fails: the default handler takes the address.
    r.runStatus = 1;
    // With open -a failing, this Safari install hands the store page and then the extensions page
    // to the opener, as the recorded list shows.
    EXPECT_EQ(installer.install(info("Safari", BrowserFamily::safari), kChromeId).message,
              "Opened Safari Extensions settings. Enable \u201cKorvessa\u201d there.");
    EXPECT_EQ(r.opened, (std::vector<std::string>{"https://store.example/page", "x-settings:extensions"}));
    r.openWorks = false;
    // With the opener failing too, the message tells the user where to go by hand.
    EXPECT_EQ(installer.install(info("Safari", BrowserFamily::safari), kChromeId).message,
              "Open Safari \u2192 Settings \u2192 Extensions to enable Korvessa.");
}

}  // namespace
}  // namespace korvessa
