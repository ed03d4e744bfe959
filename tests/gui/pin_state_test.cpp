// The PIN dialog as the token's own flags make it: the fake Cryptoki module
// answers C_GetTokenInfo with the PIN-counter flags and lengths of each case,
// the tokens screen scans it through the real PKCS#11 provider, and the
// Login button opens the dialog the user would see.
// The fake module's state has a member named "slots", which Qt's keyword
// macro would swallow: its header comes first, and the macro is dropped below.
#include "fake_module_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "app/token_notifier.h"
#include "support/app_harness.h"
#include "support/pin_dialog_driver.h"
#include "ui/components/plain_label.h"
#include "ui/components/snack_bar.h"
#include "ui/screens/token_card.h"
#include "ui/screens/token_list_screen.h"
#include "ui/theme/app_theme.h"

#undef slots

namespace korvessa {
namespace {
using test::AppHarness;

constexpr fake::Ulong kCountLow = 0x10000;  // CKF_USER_PIN_COUNT_LOW
constexpr fake::Ulong kFinalTry = 0x20000;  // CKF_USER_PIN_FINAL_TRY
constexpr fake::Ulong kLocked = 0x40000;    // CKF_USER_PIN_LOCKED
constexpr fake::Ulong kUnavailable = ~fake::Ulong{0};

// The tokens screen over the real PKCS#11 provider and the fake module's one
// slot, scanned once.
class PinStateFromTheModule : public test::FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        fake->slots = {{1, "Fake Token"}};
        AppSettings settings;
        settings.languageCode = "en";
        settings.providerType = ProviderType::native;
        settings.pkcs11LibraryPath = kModule;
        ServiceOptions options;
        options.diagnostics = sink();
        app = std::make_unique<AppHarness>(settings, true, options);
        screen = std::make_unique<TokenListScreen>(app->services().tokens(), app->services().certificates(),
                                                   app->services().settings());
        screen->resize(900, 800);
        screen->show();
        ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isScanning() && screen->cards().size() == 1; }));
    }
    void TearDown() override {
        screen.reset();
        app.reset();
        FakeModuleTest::TearDown();
    }
    std::unique_ptr<AppHarness> app;
    std::unique_ptr<TokenListScreen> screen;
};

TEST_F(PinStateFromTheModule, FlagsReachTheDialog) {
    struct Case {
        const char* what;
        fake::Ulong flags, minLen, maxLen;
        bool field;
        int maxLength;  // of the field, when there is one
        const char* message;
        const QColor* colour;  // of the message
    };
    const Case cases[] = {
        {"nothing reported", 0, kUnavailable, kUnavailable, true, 8, "", nullptr},
        {"count low, lengths reported", kCountLow, 6, 6, true, 6, "2 tries left", &AppTheme::kWarning},
        {"final try", kFinalTry, 4, 12, true, 12, "Last try: a wrong PIN locks the card.", &AppTheme::kError},
        {"final try beats count low", kCountLow | kFinalTry, 4, 8, true, 8, "Last try: a wrong PIN locks the card.",
         &AppTheme::kError},
        {"locked", kLocked, 4, 8, false, 0, "The PIN is locked; unblock it with your PUK in the card's own tool.",
         &AppTheme::kError},
        {"locked beats final try", kLocked | kFinalTry, 4, 8, false, 0,
         "The PIN is locked; unblock it with your PUK in the card's own tool.", &AppTheme::kError},
        {"unrelated flags", 0x400 | 0x4, 4, 8, true, 8, "", nullptr},
    };

    TokenNotifier* tokens = app->services().tokens();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->slots[0].flags = c.flags;
        fake->slots[0].minPinLen = c.minLen;
        fake->slots[0].maxPinLen = c.maxLen;
        bool scanned = false;
        tokens->loadTokens(false, [&] { scanned = true; });
        ASSERT_TRUE(AppHarness::waitFor([&] { return scanned; }));

        struct Seen {
            bool opened = false, field = false, messageShown = false;
            int maxLength = 0;
            QString message, style;
        } seen;
        test::onNextPinDialog([&seen](PinInputDialog* d) {
            seen.opened = true;
            seen.field = d->field() != nullptr;
            if (d->field()) seen.maxLength = d->field()->maxLength();
            seen.messageShown = d->stateLabel()->isVisibleTo(d);
            seen.message = d->stateLabel()->text();
            seen.style = d->stateLabel()->styleSheet();
            d->cancelButton()->click();
        });
        screen->cards().front()->loginButton()->click();
        ASSERT_TRUE(seen.opened);
        EXPECT_EQ(seen.field, c.field);
        if (c.field) {
            EXPECT_EQ(seen.maxLength, c.maxLength);
        }
        EXPECT_EQ(seen.messageShown, *c.message != '\0');
        EXPECT_EQ(seen.message, QString::fromUtf8(c.message));
        if (c.colour) {
            EXPECT_TRUE(seen.style.contains(c.colour->name())) << seen.style.toStdString();
        }
        // Cancelled: nothing reached the card.
        EXPECT_EQ(fake->loginCalls, 0);
    }
}

// A failed login reads as korvessa-cli words it: the return value's name,
// never a bare hexadecimal code.
TEST_F(PinStateFromTheModule, LoginFailuresAreWordedWithTheirNames) {
    struct Case {
        const char* what;
        std::deque<fake::Ulong> loginRvs;
        const char* pin;
        const char* shown;
    };
    const Case cases[] = {
        {"wrong PIN", {}, "9999", "Incorrect PIN (CKR_PIN_INCORRECT)"},
        {"card pulled during the login", {0x32, 0x32, 0x32}, "1234", "(CKR_DEVICE_REMOVED)"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->loginRvs = c.loginRvs;
        for (SnackBar* old : screen->window()->findChildren<SnackBar*>()) delete old;
        const QString pin = QString::fromLatin1(c.pin);
        test::onNextPinDialog([pin](PinInputDialog* d) { test::typePin(d, pin); });
        screen->cards().front()->loginButton()->click();
        SnackBar* shown = nullptr;
        ASSERT_TRUE(AppHarness::waitFor([&] {
            const auto bars = screen->window()->findChildren<SnackBar*>();
            shown = bars.isEmpty() ? nullptr : bars.front();
            return shown != nullptr;
        }));
        EXPECT_TRUE(shown->text().contains(QString::fromLatin1(c.shown))) << shown->text().toStdString();
        EXPECT_FALSE(shown->text().contains(QStringLiteral("0x"))) << shown->text().toStdString();
    }
}

}  // namespace
}  // namespace korvessa
