/*
 * Drives HomeScreen with settings built by AppHarness and with token and certificate views pushed
 * in through setTokenView and setCertificateView, then reads back the status cards' titles,
 * subtitles, types and action labels. The settings decide which provider and library cards appear.
 * The screen asks for reloads only by emitting loadTokensRequested, which the tests count. A last
 * test starts the whole KorvessaApp on the mock provider and waits for its token row, with no view
 * set by hand.
 */
#include "ui/screens/home_screen.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include "app/settings_notifier.h"
#include "support/app_harness.h"
#include "ui/components/status_card.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"

namespace korvessa {
namespace {

using test::AppHarness;

// English is set so the expected card strings below match. The path is kept as given, an empty
// string included.
AppSettings withProvider(ProviderType type, std::optional<std::string> path) {
    AppSettings s;
    s.languageCode = "en";
    s.providerType = type;
    s.pkcs11LibraryPath = std::move(path);
    return s;
}

TokenInfo token(const std::string& label) {
    TokenInfo t;
    t.id = "1";
    t.label = label;
    t.manufacturer = "ACME";
    t.model = "Card";
    t.serialNumber = "0042";
    t.state = TokenSlotState::tokenPresent;  // not logged in: still "Connected"
    return t;
}

TEST(HomeScreen_Provider, CardsFollowTheSettings) {
    struct Case {
        const char* name;
        ProviderType type;
        std::optional<std::string> path;
        bool libraryShown;
        StatusType libraryType;
        const char* librarySubtitle;
    };
    // An empty driver path is treated like no path: both show the "Not configured" error card.
    // Only a non-empty path turns the card to success, with the path as its subtitle.
    const Case cases[] = {
        {"mock", ProviderType::mock, std::nullopt, false, StatusType::error, ""},
        {"native without driver", ProviderType::native, std::nullopt, true, StatusType::error,
         "Not configured — Go to Settings"},
        {"native with empty driver", ProviderType::native, std::string(), true, StatusType::error,
         "Not configured — Go to Settings"},
        {"native with driver", ProviderType::native, std::string("/usr/lib/x.so"), true, StatusType::success,
         "/usr/lib/x.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness app(withProvider(c.type, c.path));
        HomeScreen home(app.services().settings());
        EXPECT_EQ(home.providerCard()->subtitle(), c.type == ProviderType::native
                                                       ? QStringLiteral("Native Provider (USB Token)")
                                                       : QStringLiteral("Mock Provider (Development)"));
        // isVisibleTo(&home) checks visibility relative to the screen, which works although the
        // screen is never shown.
        EXPECT_EQ(home.libraryCard()->isVisibleTo(&home), c.libraryShown);
        // The mock row's library type and subtitle are never compared, because its library card is
        // hidden.
        if (c.libraryShown) {
            EXPECT_EQ(home.libraryCard()->type(), c.libraryType);
            EXPECT_EQ(home.libraryCard()->subtitle(), QString::fromUtf8(c.librarySubtitle));
        }
    }
}

TEST(HomeScreen_Tokens, ShowsLoadingErrorEmptyAndRows) {
    AppHarness app(withProvider(ProviderType::native, std::string("/x.so")));
    HomeScreen home(app.services().settings());
    int loads = 0;
    QObject::connect(&home, &HomeScreen::loadTokensRequested, [&] { ++loads; });

    // The error holds markup and a raw hex code. The card is expected to put a symbolic name in
    // place of the code and keep the rest, markup included, as plain text.
    home.setTokenView({.isLoading = false, .tokens = {}, .error = QStringLiteral("C_GetSlotList failed: 0x30 <b>")});
    EXPECT_EQ(home.tokenCard()->type(), StatusType::error);
    EXPECT_EQ(home.tokenCard()->title(), "Token Error");
    // Worded as korvessa-cli words it, the rest kept as plain text.
    const QString subtitle = home.tokenCard()->subtitle();
    EXPECT_TRUE(subtitle.contains(QStringLiteral("(CKR_DEVICE_ERROR)"))) << subtitle.toStdString();
    EXPECT_FALSE(subtitle.contains(QStringLiteral("0x30"))) << subtitle.toStdString();
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral(" <b>"))) << subtitle.toStdString();
    EXPECT_EQ(home.tokenCard()->actionLabel(), "Retry");
    const int before = loads;
    // Emitting the card's signal stands in for a click on Retry and must raise exactly one
    // loadTokensRequested.
    emit home.tokenCard()->actionTriggered();  // Retry
    EXPECT_EQ(loads, before + 1);

    // A default view (not loading, no tokens, no error) is the empty case: a warning card with a
    // Refresh action.
    home.setTokenView({});
    EXPECT_EQ(home.tokenCard()->type(), StatusType::warning);
    EXPECT_EQ(home.tokenCard()->title(), "No Tokens");
    EXPECT_TRUE(home.tokenCard()->subtitle().startsWith("No smart card detected. Check USB"));
    EXPECT_EQ(home.tokenCard()->actionLabel(), "Refresh");

    // One row per token: both tokens share id "1", and two rows are still expected.
    home.setTokenView({.isLoading = false, .tokens = {token("Work card"), token("Home card")}, .error = {}});
    EXPECT_EQ(home.tokenRowCount(), 2);

    home.refreshButton()->click();
    // The header's refresh button also requests a load, so the count is two above "before".
    EXPECT_EQ(loads, before + 2);
}

TEST(HomeScreen_Certificates, CountSelectionAndType) {
    AppHarness app(withProvider(ProviderType::mock, std::nullopt));
    HomeScreen home(app.services().settings());
    // Three certificates with none selected: the count goes into the title, and the subtitle
    // points to the Certificates tab.
    home.setCertificateView({.isLoading = false, .count = 3, .selected = std::nullopt});
    EXPECT_EQ(home.certificateCard()->title(), "3 certificate(s) loaded");
    EXPECT_EQ(home.certificateCard()->subtitle(), "Go to Certificates tab");
    EXPECT_EQ(home.certificateCard()->type(), StatusType::success);

    CertificateInfo selected;
    selected.subject = "CN=Ayşe Yılmaz,O=Test";
    // With a selection, the subtitle is the CN value alone, taken from the subject with its
    // non-ASCII letters intact.
    home.setCertificateView({.isLoading = false, .count = 3, .selected = selected});
    EXPECT_EQ(home.certificateCard()->subtitle(), QString::fromUtf8("Ayşe Yılmaz"));

    // A default view means zero certificates, shown as an info card rather than an error.
    home.setCertificateView({});
    EXPECT_EQ(home.certificateCard()->title(), "No certificates loaded");
    EXPECT_EQ(home.certificateCard()->type(), StatusType::info);
}

// The shell's home lists the mock provider's token by itself after start.
TEST(HomeScreen_InShell, ListsTheMockTokenAfterStart) {
    AppHarness app(withProvider(ProviderType::mock, std::nullopt));
    KorvessaApp root(&app.services(), true);
    root.show();
    auto* home = static_cast<HomeScreen*>(root.shell()->screen(SelectedScreen::home));
    // The mock token loads asynchronously, so the test polls until exactly one row appears.
    EXPECT_TRUE(AppHarness::waitFor([&] { return home->tokenRowCount() == 1; }));
}

}  // namespace
}  // namespace korvessa
