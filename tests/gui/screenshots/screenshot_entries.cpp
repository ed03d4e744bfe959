/*
 * Builds the ordered list of pictures the screenshot runner takes. Each entry names a picture and
 * prepares either a screen of the main window or a dialog, page or menu of its own; it may also
 * give a ready check and a settle time. Screen entries go through screen(), which navigates the
 * window and returns it; the others create a widget, and the runner shows, grabs and deletes it.
 * Ready checks are polled repeatedly, so several of them drive the mock services step by step:
 * they start an action once, then return false until its result has arrived. All entries of one
 * language share one harness, so state set by one entry, such as a selected certificate, is what
 * later entries rely on.
 */
#include "screenshots/screenshot_entries.h"

#include "app/certificate_notifier.h"
#include "app/qt_log_notifier.h"
#include "app/origin_consent.h"
#include "app/signing_notifier.h"
#include "app/token_notifier.h"
#include "app/verification_notifier.h"
#include "core/providers/mock_constants.h"
#include "ui/dialogs/browser_extension_dialog.h"
#include "ui/dialogs/drivers_dialog.h"
#include "ui/dialogs/origin_consent_dialog.h"
#include "ui/screens/settings_screen.h"
#include "ui/components/plain_label.h"
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include "ui/dialogs/pin_input_dialog.h"
#include "ui/screens/certificate_list_screen.h"
#include "ui/screens/token_list_screen.h"
#include "ui/components/confirm_dialog.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/screens/sign_document_screen.h"
#include "ui/screens/certificate_card.h"
#include <QFile>
#include "ui/shell/korvessa_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_screen.h"
#include "ui/shell/tray_controller.h"
#include "ui/screens/trust_store_page.h"
#include "ui/screens/updates_page.h"
#include "support/scripted_updates.h"
#include "ui/strings/app_strings.h"

namespace korvessa::test {
namespace {

AppShell* shellOf(ScreenshotContext& c) { return c.window.root()->shell(); }

// A screen of the rail, shown in the window.
ScreenshotEntry screen(const QString& name, const QString& screenId,
                       std::function<bool(ScreenshotContext&)> ready = nullptr) {
    // Starts from the header's defaults: a ready check that is always true and a 150 ms settle.
    ScreenshotEntry entry;
    entry.name = name;
    // screenId is captured by value because the entry outlives this call.
    entry.prepare = [screenId](ScreenshotContext& c) -> QWidget* {
        c.showScreen(screenId);
        return &c.window;
    };
    // Without a ready check, the default one stays, and the picture is taken as soon as the settle
    // time has passed.
    if (ready) entry.ready = std::move(ready);
    return entry;
}

// What a detection finds on a machine with four browsers; `missing` leaves
// the extension out of Chrome and Brave.
std::vector<BrowserExtensionInfo> detectedBrowsers(bool missing) {
    // Every row built here has its browser present; passing a null version leaves extensionVersion
    // at its default.
    const auto row = [](const char* name, BrowserFamily family, bool installed, const char* version) {
        BrowserExtensionInfo i;
        // The id comes from BrowserExtensionDetector::idOf for the display name rather than being
        // written out by hand.
        i.id = BrowserExtensionDetector::idOf(name);
        i.name = name;
        i.family = family;
        i.browserPresent = true;
        i.extensionInstalled = installed;
        if (version) i.extensionVersion = version;
        return i;
    };
    // Built through row() like the others and then overridden, so it also has no extension and no
    // version.
    BrowserExtensionInfo edge = row("Microsoft Edge", BrowserFamily::chromium, false, nullptr);
    edge.browserPresent = false;  // not on this machine: no row
    // With missing true, the first and third rows have neither extension nor version. The fourth
    // and fifth rows always show version 1.2.0 installed.
    return {row("Google Chrome", BrowserFamily::chromium, !missing, missing ? nullptr : "1.2.0"), edge,
            row("Brave", BrowserFamily::chromium, !missing, missing ? nullptr : "1.2.0"),
            row("Chromium", BrowserFamily::chromium, true, "1.2.0"),
            row("Mozilla Firefox", BrowserFamily::firefox, true, "1.2.0")};
}

// Both extension entries share this builder. missing=true gives the picture with extensions to
// install, and false gives the one where every present browser has its extension.
ScreenshotEntry extensionDialog(const QString& name, bool missing) {
    return {name, [missing](ScreenshotContext& c) -> QWidget* {
                // Parented to the window; it is not the window itself, so the runner deletes it
                // after the grab.
                auto* dialog = new BrowserExtensionDialog(detectedBrowsers(missing), BrowserExtensionEnvironment{},
                                                          c.app.services().settings(), c.app.services().runner(),
                                                          &c.window);
                dialog->resize(560, 600);
                return dialog;
            }};
}

}  // namespace

// Entries come back in the order the pictures are taken. The runner skips names that were not
// asked for but keeps this order.
std::vector<ScreenshotEntry> screenshotEntries() {
    std::vector<ScreenshotEntry> entries;
    // Built without a parent, so it is a window of its own at 1120x760, the same size main gives
    // the main window. The fourth field replaces the default 150 ms settle.
    entries.push_back({QStringLiteral("splash"),
                       [](ScreenshotContext&) -> QWidget* {
                           auto* splash = new SplashScreen;
                           splash->resize(1120, 760);
                           return splash;
                       },
                       [](ScreenshotContext&) { return true; },
                       // After its entry animation.
                       SplashScreen::kEntryMs + 100});
    // Ready once the home screen lists at least one token row.
    entries.push_back(screen(QStringLiteral("home"), QStringLiteral("home"), [](ScreenshotContext& c) {
        auto* home = static_cast<HomeScreen*>(shellOf(c)->screen(SelectedScreen::home));
        return home->tokenRowCount() > 0;
    }));
    // Both conditions must hold: no scan running and at least one token card.
    entries.push_back(screen(QStringLiteral("tokens"), QStringLiteral("tokens"), [](ScreenshotContext& c) {
        auto* tokens = static_cast<TokenListScreen*>(shellOf(c)->screen(SelectedScreen::tokens));
        return !tokens->isScanning() && !tokens->cards().isEmpty();
    }));
    // The token's pinState is countLow, so the policy PinPolicy::forToken returns carries that
    // state rather than the default one.
    entries.push_back({QStringLiteral("pin-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           const AppStrings s = AppStrings::of();
                           TokenInfo t;
                           t.pinState = PinState::countLow;
                           auto* d = new PinInputDialog(&c.window, s.loginToToken(QStringLiteral("Mock Smart Card")),
                                                        s.enterPinFor(QStringLiteral("Korvessa Mock"),
                                                                      QStringLiteral("Virtual Token v1.0")),
                                                        PinPolicy::forToken(t));
                           return d;
                       }});
    // The certificates of a logged-in mock token, one selected and expanded.
    entries.push_back(screen(QStringLiteral("certificates"), QStringLiteral("certificates"), [](ScreenshotContext& c) {
        // Drives the mock step by step. While there are no certificates, it marks the mock token
        // logged in and loads its certificates, but only once tokens exist and no load is running.
        // Later it selects the first certificate and expands the first token card.
        AppServices& app = c.app.services();
        auto* certs = static_cast<CertificateListScreen*>(shellOf(c)->screen(SelectedScreen::certificates));
        if (app.certificates()->state().certificates.empty()) {
            // The isLoading guard keeps repeated polls from starting a second load. The tokens
            // guard waits for the scan that finds the mock token.
            if (!app.certificates()->state().isLoading && !app.tokens()->state().tokens.empty()) {
                app.tokens()->markTokenLoggedIn(mock::kTokenId);
                app.certificates()->loadCertificates(mock::kTokenId);
            }
            // Always false on this path; a later poll sees the loaded list.
            return false;
        }
        // This selection is what the sign, sign-cades and verify-result entries depend on later in
        // a full run. If only one of those is requested, its ready check can stay false, and its
        // picture is saved marked as not ready.
        if (!app.certificates()->state().selectedCertificate)
            app.certificates()->selectCertificate(app.certificates()->state().certificates.front());
        if (!certs->tokenCards().isEmpty() && !certs->tokenCards().front()->isExpanded())
            certs->tokenCards().front()->setExpanded(true);
        return !certs->tokenCards().isEmpty();
    }));
    // Picks a file and a PAdES baseline-T choice. Ready depends only on a certificate selected
    // earlier.
    entries.push_back(screen(QStringLiteral("sign"), QStringLiteral("sign"), [](ScreenshotContext& c) {
        AppServices& app = c.app.services();
        // Keyed on no file being selected, so repeated polls do not set the form again each time.
        if (!app.signing()->state().selectedFilePath) {
            app.signing()->setFile("/home/ayse/Belgeler/sozlesme-2026.pdf", "sozlesme-2026.pdf");
            app.signing()->setSignatureType(SignatureType::pades);
            app.signing()->setSignatureLevel(SignatureLevel::baseline_t);
        }
        return app.certificates()->state().selectedCertificate.has_value();
    }));
    // Every level chip of a format, a long-term one chosen.
    entries.push_back(screen(QStringLiteral("sign-cades"), QStringLiteral("sign"), [](ScreenshotContext& c) {
        AppServices& app = c.app.services();
        if (app.signing()->state().signatureType != SignatureType::cades) {
            app.signing()->setFile("/home/ayse/Belgeler/fatura-2026.xlsx", "fatura-2026.xlsx");
            app.signing()->setSignatureType(SignatureType::cades);
            app.signing()->setSignatureLevel(SignatureLevel::baseline_lta);
        }
        return app.certificates()->state().selectedCertificate.has_value();
    }));
    // No ready check: the empty verify screen.
    entries.push_back(screen(QStringLiteral("verify"), QStringLiteral("verify")));
    // Chains two asynchronous steps across polls. First it signs a small file written into the
    // harness directory, as CAdES baseline-B with the mock PIN. Then it hands the signing result's
    // output and that file to the verifier. Each step returns false, and the entry is ready only
    // once verification has a result.
    entries.push_back(screen(QStringLiteral("verify-result"), QStringLiteral("verify"), [](ScreenshotContext& c) {
        VerificationNotifier* v = c.app.services().verification();
        // While verification is running, isLoading skips this block, and the final check waits for
        // the result.
        if (!v->state().result && !v->state().isLoading) {
            const QString pdf = c.app.dir().filePath(QStringLiteral("signed.pdf"));
            const QString sig = pdf + QStringLiteral(".p7s");
            // A mock signature of the mock signer: the real verifier reads it.
            AppServices& app = c.app.services();
            // Signing starts only when no signing result or run exists and a certificate is
            // selected. Otherwise the poll falls through to the verify step.
            if (!app.signing()->state().result && !app.signing()->state().isLoading &&
                app.certificates()->state().selectedCertificate) {
                QFile f(pdf);
                if (f.open(QIODevice::WriteOnly)) f.write("%PDF-1.4\n1 0 obj<<>>endobj\n");
                f.close();
                app.signing()->setFile(pdf.toStdString(), "signed.pdf");
                app.signing()->setSignatureType(SignatureType::cades);
                app.signing()->setSignatureLevel(SignatureLevel::baseline_b);
                app.signing()->signDocument(*app.certificates()->state().selectedCertificate,
                                            SecureBuffer(mock::kPin), std::nullopt);
                return false;
            }
            // The signatureFilePath check keeps later polls from starting verification a second
            // time.
            if (app.signing()->state().result && !v->state().signatureFilePath) {
                v->setSignatureFile(app.signing()->state().result->outputPath);
                v->setOriginalFile(pdf.toStdString());
                v->verify();
            }
            return false;
        }
        return v->state().result.has_value();
    }));
    // The consent dialog on its own, for a fixed origin, with no bridge behind it.
    entries.push_back({QStringLiteral("consent-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           return new OriginConsentDialog(&c.window, QStringLiteral("https://portal.example.com.tr"));
                       }});
    // missing=true: the picture with extensions still to install.
    entries.push_back(extensionDialog(QStringLiteral("extension-dialog"), true));
    entries.push_back(extensionDialog(QStringLiteral("extension-dialog-installed"), false));
    // The tray's menu as the desktop shows it (its labels are English in
    // both languages); the controller stays with the window.
    entries.push_back({QStringLiteral("tray-menu"), [](ScreenshotContext& c) -> QWidget* {
                           auto* tray = new TrayController(&c.window, c.app.services().settings(),
                                                           c.app.services().selectedScreen(), {}, &c.window);
                           return tray->menu();
                       }});
    // The settings page scrolls: four pictures from the top to the bottom.
    for (int part = 0; part < 4; ++part) {
        // Starts from screen() for its name and defaults, then replaces prepare, so each part
        // navigates to settings and fills the page itself.
        ScreenshotEntry entry = screen(QStringLiteral("settings-%1").arg(part + 1), QStringLiteral("settings"));
        entry.prepare = [part](ScreenshotContext& c) -> QWidget* {
            c.showScreen(QStringLiteral("settings"));
            auto* settings = static_cast<SettingsScreen*>(shellOf(c)->screen(SelectedScreen::settings));
            // Fixed values for storage, tray and credentials make all four parts show the same
            // filled-in page, whatever the harness settings hold.
            settings->setCredentialStorage(CredentialStorage::keyring);
            settings->setTrayAvailable(false);
            settings->usernameField()->setText(QStringLiteral("imza-kullanici"));
            settings->passwordField()->setText(QStringLiteral("parola"));
            settings->bridgeMessage()->setText(
                QStringLiteral("Registered for: Chrome, Firefox (skipped: Edge, Chromium, Brave)"));
            settings->bridgeMessage()->parentWidget()->show();
            QScrollBar* bar = settings->scrollArea()->verticalScrollBar();
            // Each part scrolls by the page step less 40 pixels, so neighbouring pictures overlap,
            // and the value is clamped to the maximum. Example: with pageStep 600 and maximum
            // 1500, the parts get 0, 560, 1120 and 1500 (1680 clamped).
            bar->setValue(qMin(bar->maximum(), part * (bar->pageStep() - 40)));
            return &c.window;
        };
        entries.push_back(std::move(entry));
    }
    entries.push_back({QStringLiteral("drivers-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           // Three driver rows. The third is the only one with false and two
                           // architecture strings, and its name marks it as incompatible.
                           std::vector<DetectedDriver> drivers = {
                               {"SoftHSM (libsofthsm2.so)", "/usr/lib/softhsm/libsofthsm2.so", true, std::nullopt,
                                std::nullopt, "SoftHSM"},
                               {"OpenSC (opensc-pkcs11.so)", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", true,
                                std::nullopt, std::nullopt, "OpenSC"},
                               {"KamuSM / TÜBİTAK AKİS (incompatible: i386)", "/usr/lib/libakisp11.so", false, "i386",
                                "x86_64", "KamuSM / TÜBİTAK AKİS"},
                           };
                           return new DriversDialog(&c.window, drivers);
                       }});
    // Shows the lines seedLog added to the log in main.
    entries.push_back(screen(QStringLiteral("logs"), QStringLiteral("logs")));
    // The pages the settings screen opens over the shell, with scripted
    // services: the downloaded trusted-CA list, and an offered update.
    entries.push_back(
        {QStringLiteral("trust-store-page"),
         [](ScreenshotContext& c) -> QWidget* {
             // Each operation is a lambda that returns fixed data, so the page shows a trusted
             // list without any download.
             TrustStoreOperations ops;
             ops.storePath = [] { return std::string("/home/kullanici/.local/share/com.velmora.korvessa/trusted"); };
             ops.listLocal = [] { return sampleTrustedList(); };
             ops.refresh = [] { return sampleTrustedList(); };
             // The notifier gets the harness's container, runner and log, then is reparented to
             // the page, so deleting the page after the grab deletes it too.
             auto* notifier = new TrustStoreNotifier(
                 NotifierContext::fromContainer(c.app.services().container(), c.app.services().runner(), c.app.log()),
                 ops);
             auto* page = new TrustStorePage(notifier);
             notifier->setParent(page);
             // The page has no parent, so it is a window of its own, sized like the main window.
             page->resize(c.window.size());
             // Opened after reparenting and sizing. The ready check is always true, and the 400 ms
             // settle gives the scripted results time to appear.
             notifier->open();
             return page;
         },
         [](ScreenshotContext&) { return true; }, 400});
    entries.push_back(
        {QStringLiteral("updates-page"), [](ScreenshotContext& c) -> QWidget* {
             // The current version, install kind and check result are all scripted, and check
             // returns sampleUpdate().
             UpdateOperations ops;
             ops.currentVersion = [] { return std::string("0.1.0"); };
             ops.installKind = [] { return update::InstallKind::userArchive; };
             ops.check = [] { return sampleUpdate(); };
             auto* notifier = new UpdateNotifier(
                 NotifierContext::fromContainer(c.app.services().container(), c.app.services().runner(), c.app.log()),
                 ops);
             auto* page = new UpdatesPage(notifier, [] {});
             notifier->setParent(page);
             page->resize(c.window.size());
             notifier->open();
             return page;
         },
         [](ScreenshotContext&) { return true; }, 400});
    // The default emphasis; the logs delete dialog below passes Emphasis::danger.
    entries.push_back({QStringLiteral("exit-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           const AppStrings s = AppStrings::of();
                           return new ConfirmDialog(&c.window, s.confirmExitTitle(), s.confirmExitMessage(),
                                                    s.confirmExitNo(), s.confirmExitYes());
                       }});
    entries.push_back({QStringLiteral("logs-delete-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           const AppStrings s = AppStrings::of();
                           return new ConfirmDialog(&c.window, s.logsClearConfirmTitle(), s.logsClearConfirmBody(),
                                                    s.commonCancel(), s.logsDelete(), ConfirmDialog::Emphasis::danger);
                       }});
    return entries;
}

}  // namespace korvessa::test
