/*
 * Tests AppSettings::copyWith, which builds a new settings value from an existing one and a set of
 * designated values. Each value given replaces its field. Fields not among the named values, and
 * those left unset, come from the source, and the source itself stays as it was.
 */
#include <gtest/gtest.h>

#include "core/store/app_settings.h"

namespace korvessa {
namespace {

// Sets three fields away from their defaults, so a copy that reset them would be caught.
AppSettings customised() {
    AppSettings s;
    s.outputDirectory = "/out";
    s.webStoreExtensionId = "store-id";
    s.pkcs11LibraryPath = "/old/lib.so";
    return s;
}

TEST(AppSettings, CopyWith_EveryNamedValue_ReplacesItsFieldOnly) {
    const AppSettings base = customised();
    // Every named value is given once, so each check below tests one replacement.
    const AppSettings next = base.copyWith({
        .providerType = ProviderType::native,
        .defaultHashAlgorithm = HashAlgorithm::sha512,
        .defaultSignatureLevel = SignatureLevel::baseline_lta_tsa,
        .showDiagnostics = false,
        .pkcs11LibraryPath = "/new/lib.so",
        .timestampServerUrl = "http://tsa",
        .timestampUsername = "ali",
        .timestampPassword = "gizli",
        .launchAtStartup = true,
        .minimizeToTray = false,
        .closeToTray = false,
        .startMinimized = true,
        .nmhExtensionIds = "a,b",
        .languageCode = "en",
        .skipBrowserExtensionCheck = true,
    });
    EXPECT_EQ(next.providerType, ProviderType::native);
    EXPECT_EQ(next.defaultHashAlgorithm, HashAlgorithm::sha512);
    EXPECT_EQ(next.defaultSignatureLevel, SignatureLevel::baseline_lta_tsa);
    EXPECT_FALSE(next.showDiagnostics);
    EXPECT_EQ(next.pkcs11LibraryPath, "/new/lib.so");
    EXPECT_EQ(next.timestampServerUrl, "http://tsa");
    EXPECT_EQ(next.timestampUsername, "ali");
    EXPECT_EQ(next.timestampPassword, "gizli");
    EXPECT_TRUE(next.launchAtStartup);
    EXPECT_FALSE(next.minimizeToTray);
    EXPECT_FALSE(next.closeToTray);
    EXPECT_TRUE(next.startMinimized);
    EXPECT_EQ(next.nmhExtensionIds, "a,b");
    EXPECT_EQ(next.languageCode, "en");
    EXPECT_TRUE(next.skipBrowserExtensionCheck);
    // Not among the named values: always copied.
    EXPECT_EQ(next.outputDirectory, "/out");
    EXPECT_EQ(next.webStoreExtensionId, "store-id");
    // The source record is a value and stays as it was.
    EXPECT_EQ(base, customised());
}

TEST(AppSettings, CopyWith_NoValues_CopiesEverything) {
    const AppSettings base = customised();
    // An empty set of values yields a copy equal to the source.
    EXPECT_EQ(base.copyWith({}), base);
}

TEST(AppSettings, CopyWith_EmptyText_IsHowAnOptionalTextIsCleared) {
    // An empty string is stored as a present but empty value, not as absent. SettingsState in turn
    // treats such an empty driver path as none.
    const AppSettings next = customised().copyWith({.pkcs11LibraryPath = ""});
    ASSERT_TRUE(next.pkcs11LibraryPath.has_value());
    EXPECT_EQ(*next.pkcs11LibraryPath, "");
}

}  // namespace
}  // namespace korvessa
