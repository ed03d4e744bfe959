/*
 * Tests the Turkish catalogue against AppStrings' key table and the language an AppStrings picks.
 * Every key needs Turkish text that differs from the English, accessors return English only for
 * "en", and parameterised accessors insert each value once. It also checks
 * LocaleNotifier::resolve, which maps only the exact code "en" to English and every other stored
 * value to "tr".
 */
#include "ui/strings/app_strings.h"

#include <QTranslator>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/locale_notifier.h"
#include "ui/strings/localization.h"

namespace korvessa {
namespace {

// English strings are built with no translator at all.
AppStrings english() { return AppStrings(QStringLiteral("en"), nullptr); }

class TurkishStrings : public testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test below runs against an empty
    // translator.
    void SetUp() override { ASSERT_TRUE(Localization::loadCatalogue(m_catalogue, QStringLiteral("tr"))); }
    // The catalogue is passed by address, so an AppStrings made here must not outlive the fixture.
    AppStrings turkish() const { return AppStrings(QStringLiteral("tr"), &m_catalogue); }
    QTranslator m_catalogue;
};

// A key without Turkish text would show English in a Turkish window.
TEST_F(TurkishStrings, Catalogue_EveryKey_HasTurkishText) {
    // The three keys that read the same in both languages.
    const std::set<std::string> same{"tsaUrlLabel", "caBadge", "pinLabel"};
    std::set<std::string> keys;
    for (const auto& entry : AppStrings::table()) {
        SCOPED_TRACE(entry.key);
        EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate key";
        // The lookup uses the shared context, the English source and the key as disambiguation, so
        // two keys with the same English can map to different Turkish.
        const QString tr = m_catalogue.translate(AppStrings::kContext, entry.source, entry.key);
        EXPECT_FALSE(tr.isEmpty()) << "no Turkish text";
        if (!same.count(entry.key)) {
            EXPECT_NE(tr, QString::fromUtf8(entry.source)) << "Turkish equals English";
        }
    }
    // Once duplicates are ruled out, equal sizes show that the table and kKeyCount agree.
    EXPECT_EQ(keys.size(), AppStrings::kKeyCount);
}

TEST_F(TurkishStrings, Accessors_PickTheHeldLanguage) {
    struct Case {
        // A pointer to a const accessor with no arguments lets one loop drive every case.
        QString (AppStrings::*accessor)() const;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {&AppStrings::navHome, "Home", "Anasayfa"},
        // Same English text, different Turkish: the key disambiguates.
        {&AppStrings::commonCancel, "Cancel", "İptal"},
        {&AppStrings::confirmExitNo, "Cancel", "Vazgeç"},
        {&AppStrings::scanningLabel, "Scanning...", "Taranıyor…"},
        {&AppStrings::guideStep3Body, "Click \"Scan for Tokens\" above, then login with your PIN.",
         "Yukarıdaki \"Token Tara\" düğmesine tıklayın, ardından PIN ile giriş yapın."},
        // The suffix follows the pronounced last vowel of the name.
        {&AppStrings::confirmExitMessage, "Are you sure you want to close Korvessa?",
         "Korvessa'yı kapatmak istediğinizden emin misiniz?"},
        {&AppStrings::browserExtensionDialogSubtitle,
         "Korvessa needs a small browser extension to respond to signing requests from web pages.",
         "Korvessa'nın web sayfalarındaki imza isteklerine yanıt verebilmesi için her tarayıcıya eklenti kurulmalıdır."},
        {&AppStrings::settingsCloseToTrayHint, "Keep Korvessa running in the tray when the window is closed",
         "Pencere kapatıldığında Korvessa'yı tepside çalışır durumda tut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.en);
        EXPECT_EQ((english().*c.accessor)(), QString::fromUtf8(c.en));
        EXPECT_EQ((turkish().*c.accessor)(), QString::fromUtf8(c.tr));
    }
    // Only "en" is English; any other held code reads the catalogue.
    EXPECT_EQ(AppStrings(QStringLiteral("de"), &m_catalogue).navHome(), QStringLiteral("Anasayfa"));
}

TEST_F(TurkishStrings, ParameterisedAccessors_InsertTheirValuesOnce) {
    EXPECT_EQ(english().certificatesLoaded(1), "1 certificate(s) loaded");
    EXPECT_EQ(turkish().certificatesLoaded(12), "12 sertifika yüklendi");
    EXPECT_EQ(english().foundCount(1234), "1234 found");  // no digit grouping
    EXPECT_EQ(english().noResultsMatch("ali"), "No certificates match \"ali\"");
    EXPECT_EQ(turkish().noResultsMatch("ali"), "\"ali\" ile eşleşen sertifika yok");
    // An empty first value still leaves both separating spaces.
    EXPECT_EQ(english().enterPinFor("", "Model X"), "Enter PIN for  Model X");
    EXPECT_EQ(turkish().enterPinFor("ACME", "Model X"), "ACME Model X için PIN girin");
    // A label that itself looks like a placeholder stays as it is.
    EXPECT_EQ(english().loggedInTo("50%1 %2"), "Logged in to 50%1 %2");
    // The values must be inserted in a single pass: "%2" given as the first value is not then
    // replaced by the second.
    EXPECT_EQ(english().enterPinFor("%2", "%1"), "Enter PIN for %2 %1");
    EXPECT_EQ(turkish().loginToToken("Kart"), "Kart tokenına giriş");
    EXPECT_EQ(english().incompatibleDriverWarningSubtitle("/opt/x.so").contains("(/opt/x.so)"), true);
}

TEST(LocaleNotifier_Resolve, OnlyEnIsEnglish) {
    const std::pair<const char*, const char*> cases[] = {
        {"en", "en"}, {"tr", "tr"}, {"", "tr"}, {"de", "tr"}, {"TR", "tr"}, {"EN", "tr"}, {"en-US", "tr"}};
    // Matching is exact and case-sensitive, so "EN", "en-US" and the empty string all resolve to
    // "tr".
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(LocaleNotifier::resolve(stored), QString::fromLatin1(expected));
    }
}

}  // namespace
}  // namespace korvessa
