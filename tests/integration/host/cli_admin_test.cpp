/*
 * Runs korvessa-cli as a private user to check its config commands and its installer for the
 * native messaging host manifests. Each test has its own PrivateUser, so settings and browser
 * folders start empty, and within a test the steps build on one another in order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/base/file_util.h"
#include "host_env.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

TEST(CliConfig, SetGetUnsetListValidate) {
    test::PrivateUser user;
    // Each row is one command line; for a failing row only the start of stderr is compared.
    const struct {
        std::string args;
        int status;
        std::string out;  // expected stdout, or the start of stderr when status != 0
    } steps[] = {
        {"config get providerType", 0, "mock\n"},
        {"config set providerType native", 0, ""},
        {"config get providerType", 0, "native\n"},
        {"config set providerType nativ", 3, "korvessa-cli: invalid value 'nativ' for providerType"},
        {"config set defaultSignatureLevel T", 0, ""},
        {"config get defaultSignatureLevel", 0, "baseline_t\n"},
        {"config set timestampServerUrl ftp://x", 3, "korvessa-cli: invalid value 'ftp://x'"},
        {"config set colour blue", 3, "korvessa-cli: Unknown setting 'colour'"},
        {"config set bridgeAllowedOrigins 'https://Imza.Example.com,http://127.0.0.1:8000'", 0, ""},
        {"config get bridgeAllowedOrigins", 0, "https://imza.example.com http://127.0.0.1:8000\n"},
        {"config set bridgeAllowedOrigins 'https://a.example/path'", 3, "korvessa-cli: not an origin"},
        {"config set nmhExtensionIds 'not an id'", 3, "korvessa-cli: not an extension id"},
        {"config set timestampPassword hunter2", 3, "korvessa-cli: secrets are never taken from arguments"},
        {"config unset providerType", 0, ""},
        {"config get providerType", 0, "mock\n"},
    };
    // The rows depend on each other: each get checks what the sets and unsets before it saved, and
    // the final unset must bring back the default mock.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args);
        const auto r = user.cli(s.args);
        EXPECT_EQ(r.status, s.status) << r.err;
        if (s.status == 0) {
            EXPECT_EQ(r.out, s.out);
        } else {
            // rfind at position 0 returns 0 only when stderr begins with the expected text.
            EXPECT_EQ(r.err.rfind(s.out, 0), 0u) << r.err;
        }
    }
    // A refused value saved nothing.
    EXPECT_EQ(user.cli("config get bridgeAllowedOrigins").out, "https://imza.example.com http://127.0.0.1:8000\n");

    // The password comes from the environment and is never printed.
    const auto set = test::runCaptured(user.envPrefix() + " KORVESSA_TSA_PASSWORD=s3cret " +
                                           test::shellQuote(std::string(KORVESSA_CLI_EXE)) + " config set timestampPassword",
                                       user.dir.path());
    ASSERT_EQ(set.status, 0) << set.err;
    const auto list = user.cli("config list --json");
    ASSERT_EQ(list.status, 0);
    const auto j = nlohmann::json::parse(list.out);
    // list shows the placeholder (set) in place of the stored password, and the raw list text must
    // not hold the value anywhere.
    EXPECT_EQ(j["timestampPassword"], "(set)");
    EXPECT_EQ(list.out.find("s3cret"), std::string::npos);
    EXPECT_EQ(user.cli("config get timestampPassword").out, "(set)\n");
}

// Only Chromium and Firefox folders exist in this home, so only those two get a manifest and the
// other browsers are reported as skipped.
TEST(CliHost, InstallsOnlyForBrowsersThatExist) {
    test::PrivateUser user;
    const fs::path home = user.dir.path();
    fs::create_directories(home / ".config/chromium");
    fs::create_directories(home / ".mozilla");

    // An id that matches neither accepted form is refused with status 3 before any browser folder
    // is created.
    const auto bad = user.cli("host install --extension-id nope");
    EXPECT_EQ(bad.status, 3);
    EXPECT_EQ(bad.err.rfind("korvessa-cli: Not an extension id: nope", 0), 0u) << bad.err;
    EXPECT_FALSE(fs::exists(home / ".config/chromium/NativeMessagingHosts"));

    // One id is 32 lowercase letters and one is a braced GUID; the manifest checks below show the
    // first landing in allowed_origins and the second in allowed_extensions.
    const auto r = user.cli("host install --extension-id abcdefghijklmnopabcdefghijklmnop --extension-id '{12345678-1234-1234-1234-123456789abc}'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Registered for: Chromium, Mozilla Firefox (skipped: Google Chrome, Microsoft Edge, Brave)\n");
    EXPECT_FALSE(fs::exists(home / ".config/google-chrome"));

    const fs::path chromium = home / ".config/chromium/NativeMessagingHosts/com.velmora.korvessa.json";
    struct stat st {};
    ASSERT_EQ(::stat(chromium.c_str(), &st), 0);
    // The manifest must be readable by everyone and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string text = readFileText(chromium);
    // The manifest is written without a trailing newline.
    EXPECT_NE(text.back(), '\n');
    const auto m = nlohmann::ordered_json::parse(text);
    // ordered_json keeps the file's key order, so this checks that name is the first key written.
    EXPECT_EQ(m.begin().key(), "name");
    EXPECT_EQ(fs::path(m["path"].get<std::string>()).filename(), "korvessa-host");
    // allowed_origins holds two extension origins the tool adds itself, with the typed id last.
    EXPECT_EQ(m["allowed_origins"],
              nlohmann::ordered_json({"chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg/",
                              "chrome-extension://ofmcjdkbnhehcgjpmdoalcgkpbjmhgfe/",
                              "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
    EXPECT_EQ(m["allowed_extensions"],
              nlohmann::ordered_json({"korvessa-bridge@velmora.com.tr", "{12345678-1234-1234-1234-123456789abc}"}));
    // Firefox's manifest must hold exactly the same text as Chromium's.
    EXPECT_EQ(readFileText(home / ".mozilla/native-messaging-hosts/com.velmora.korvessa.json"), text);
    // The typed ids are kept in the settings, as the window does.
    EXPECT_NE(user.cli("config get nmhExtensionIds").out.find("abcdefghijklmnopabcdefghijklmnop"), std::string::npos);

    const auto status = user.cli("host status");
    // host status prints each browser name and its state separated by a tab.
    EXPECT_NE(status.out.find("Chromium\tregistered"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("Google Chrome\tbrowser not found"), std::string::npos);

    // Uninstall reports the two browsers it wrote to; a second run finds nothing to remove.
    EXPECT_EQ(user.cli("host uninstall").out, "Removed from: Chromium, Mozilla Firefox\n");
    EXPECT_EQ(user.cli("host uninstall").out, "Nothing to remove.\n");
}

// Chromium-family folders must be looked up under XDG_CONFIG_HOME when it points somewhere other
// than HOME/.config; a google-chrome folder there is enough to receive a manifest.
TEST(CliHost, ChromiumFamilyHonoursXdgConfigHome) {
    test::PrivateUser user;
    const fs::path elsewhere = user.dir.path() / "cfg";
    fs::create_directories(elsewhere / "google-chrome");
    const auto r = test::runCaptured(user.envPrefix() + " XDG_CONFIG_HOME=" + test::shellQuote(elsewhere) + " " +
                                         test::shellQuote(std::string(KORVESSA_CLI_EXE)) + " host install",
                                     user.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(elsewhere / "google-chrome/NativeMessagingHosts/com.velmora.korvessa.json"));
}

}  // namespace
}  // namespace korvessa
