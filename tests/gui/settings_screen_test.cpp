// The settings screen over a whole application whose settings live in a
// preferences file of a private user: what the screen stores comes back
// through a fresh settings state, and korvessa-cli reads the same file.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/locale_notifier.h"
#include "app/qsettings_key_value_store.h"
#include "app/settings_actions.h"
#include "app/settings_notifier.h"
#include "core/providers/signing_levels.h"
#include "core/store/shared_prefs_settings_repository.h"
#include "core/store/timestamp_consent.h"
#include "support/loopback_servers.h"
#include "support/app_harness.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/components/snack_bar.h"
#include "ui/dialogs/drivers_dialog.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/settings_widgets.h"
#include "ui/strings/app_strings.h"
#include "ui/strings/localization.h"

namespace korvessa {
namespace {

using test::AppHarness;
namespace fs = std::filesystem;

// Three distinct 32-letter extension ids. The bridge section joins them with stray commas and
// spaces and expects Install to keep them in the order A, B, C while it drops the extra
// separators.
constexpr const char* kIdA = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kIdB = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr const char* kIdC = "aaaabbbbccccddddeeeeffffgggghhhh";

// A private user: the preferences file where korvessa-cli looks for it
// ($XDG_CONFIG_HOME/velmora.com/korvessa.conf) and a HOME with Chrome's
// configuration folder, so the host registration has a browser to write for.
struct PrivateUser {
    // The user's HOME. Every path below is built from it, so each test gets its own preferences
    // file and browser folder, and QTemporaryDir removes them when the fixture goes.
    QTemporaryDir dir;
    std::string home() const { return dir.path().toStdString(); }
    // The same path the CLI reaches through the XDG_CONFIG_HOME that cliGet gives it, so the
    // screen and the tool read one file.
    std::string settingsFile() const { return home() + "/.config/velmora.com/korvessa.conf"; }

    // `korvessa-cli config get FIELD` as this user.
    std::string cliGet(const std::string& field) const {
        // env -i empties the environment so the tool sees only this HOME and these XDG folders and
        // never the real user's configuration. 2>&1 folds error output into the result, so a
        // failing call shows up as a mismatched value rather than as an empty one.
        const std::string command = "env -i HOME='" + home() + "' XDG_CONFIG_HOME='" + home() +
                                    "/.config' XDG_DATA_HOME='" + home() + "/.local/share' PATH=/usr/bin:/bin '" +
                                    KORVESSA_CLI_EXE + "' config get " + field + " 2>&1";
        std::string out;
        // If popen fails, out stays empty. fgets reads at most 511 characters per call, and longer
        // output simply arrives in several pieces that are appended in order.
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            ::pclose(p);
        }
        // Only one trailing newline is cut. "en\n" becomes "en", and an unset field printed as a
        // bare newline becomes "", which is what the EmptiedFields test expects.
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

// Members are destroyed in reverse order of declaration. The user's directory therefore outlives
// the store and the harness that write into it, and the screen goes before the harness whose
// services it was given.
struct SettingsScreenTest : ::testing::Test {
    void SetUp() override {
        // Kept so that TearDown can put back the process-wide default locale, so a language chosen
        // in one test does not carry into the next.
        previousLocale = QLocale();
        // Created before the harness exists, so Install finds exactly this one browser folder to
        // register for and names every other browser as skipped.
        fs::create_directories(user.home() + "/.config/google-chrome");
        // The harness gets this store, so everything the screen writes lands in the user's file,
        // which is the file that reloaded() and the CLI read back.
        store = std::make_shared<QSettingsKeyValueStore>(user.settingsFile());
        app = std::make_unique<AppHarness>(AppSettings{}, true, ServiceOptions{}, store);
        actions = app->services().settingsActions();
        // The options are copied, changed and set back. The platform is forced to Linux, and HOME
        // is the only variable the installer can see. Every other name returns nullopt, so the
        // manifest paths come from HOME alone and land under the temporary directory.
        NmhInstaller::Options installer = actions->installerOptions();
        installer.platform = Platform::linuxOs;
        const std::string home = user.home();
        // Captures a copy of the path, so the function does not depend on this local variable once
        // SetUp returns.
        installer.env = [home](const std::string& name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            return std::nullopt;
        };
        actions->setInstallerOptions(installer);
        screen = std::make_unique<SettingsScreen>(app->services().settings(), app->services().locale(), actions);
        // Replaces the driver dialog. It records the list it would have shown and answers with
        // `pick`, where nullopt plays the part of Cancel.
        screen->setDriverPicker([this](QWidget*, const std::vector<DetectedDriver>& drivers) {
            offered = drivers;
            return pick;
        });
        // Replaces the plain-http question. Each address asked about is recorded and answered with
        // allowPlainHttp, so the tests can count the questions without any dialog.
        screen->setPlainHttpAsker([this](QWidget*, const QString& url) {
            asked << url;
            return allowPlainHttp;
        });
        // Keeps the fixture's Localization following each language the app switches to.
        QObject::connect(app->services().locale(), &LocaleNotifier::localeChanged,
                         [this](const QString& code) { localization.setLanguage(code); });
        // Starting in Turkish makes the first test's switch to English an observable change of the
        // header title.
        localization.setLanguage(QStringLiteral("tr"));
        screen->resize(1000, 800);
        screen->show();
        screen->activateWindow();
        // Focus changes only take effect in an active window. The tests rely on focus-out to store
        // fields, so they would silently store nothing without this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    }
    void TearDown() override {
        // The screen is destroyed while the services it was built from still exist, and only then
        // is the default locale restored.
        screen.reset();
        QLocale::setDefault(previousLocale);
    }

    // The in-memory state that the screen has pushed so far. Nothing is read from the file here.
    AppSettings stored() const { return app->services().settings()->state(); }
    // The record a fresh start would read from the file.
    AppSettings reloaded() const {
        // The flush pushes pending writes into the file. A new repository on a new store then
        // reads it, which shows that a value survives a restart and does not only sit in memory.
        EXPECT_TRUE(app->settingsState()->flush().isSuccess());
        SharedPrefsSettingsRepository again(std::make_shared<QSettingsKeyValueStore>(user.settingsFile()));
        return again.load().value();
    }
    // setFocus first, so that moving focus away later produces the focus-out that stores the
    // field. selectAll makes the typed text replace the old content rather than append to it.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Returns an empty string when no snack bar exists, so comparing it with an expected message
    // fails cleanly instead of dereferencing null.
    QString snack() const {
        auto* bar = screen->window()->findChild<SnackBar*>();
        return bar ? bar->text() : QString();
    }

    QLocale previousLocale;
    PrivateUser user;
    std::shared_ptr<QSettingsKeyValueStore> store;
    std::unique_ptr<AppHarness> app;
    SettingsActions* actions = nullptr;
    std::unique_ptr<SettingsScreen> screen;
    Localization localization;
    // The list the last driver prompt received. The scan test clears it to prove that no prompt
    // was opened.
    std::vector<DetectedDriver> offered;
    // The driver the prompt answers with; left empty, every prompt is cancelled.
    std::optional<DetectedDriver> pick;
    QStringList asked;
    // The answer to each plain-http question; it stays true unless a test changes it.
    bool allowPlainHttp = true;
};

TEST_F(SettingsScreenTest, EverySectionStoresAndTheCommandLineToolReadsIt) {
    // Language: stored, and the screen is English at once.
    screen->languageOption(QStringLiteral("en"))->click();
    // A language click stores at once, with no Save needed. The title changes only once the locale
    // signal has been handled, hence the wait below.
    EXPECT_EQ(stored().languageCode, "en");
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen->header()->title() == QStringLiteral("Settings"); }));
    EXPECT_TRUE(screen->languageOption(QStringLiteral("en"))->isSelected());
    EXPECT_FALSE(screen->languageOption(QStringLiteral("tr"))->isSelected());

    // Provider.
    screen->providerGroup()->button(indexOf(ProviderType::native))->click();
    // Provider buttons are looked up by the enum's index and also store on click.
    EXPECT_EQ(stored().providerType, ProviderType::native);

    // Driver: typed without Enter is not stored; Save stores it trimmed.
    type(screen->pathField(), QStringLiteral("  /opt/vendor/libvendor-pkcs11.so  "));
    // Moving focus to another field without Enter leaves the path unstored. The trimmed path
    // appears only after Save.
    screen->urlField()->setFocus();
    EXPECT_FALSE(stored().pkcs11LibraryPath.has_value());
    // Signature defaults.
    screen->hashCombo()->setCurrentIndex(2);
    emit screen->hashCombo()->activated(2);
    screen->levelCombo()->setCurrentIndex(2);
    emit screen->levelCombo()->activated(2);
    EXPECT_EQ(stored().defaultHashAlgorithm, HashAlgorithm::sha512);
    EXPECT_EQ(stored().defaultSignatureLevel, SignatureLevel::baseline_lt);
    // Only levels the signer makes; a default stored as an old form (XL)
    // shows as T, the level signing falls back to.
    for (int i = 0; i < screen->levelCombo()->count(); ++i) {
        const auto level = fromIndex<SignatureLevel>(screen->levelCombo()->itemData(i).toInt());
        ASSERT_TRUE(level);
        EXPECT_FALSE(levelRefusal(*level)) << code(*level);
    }
    // The update goes through the notifier and not through the combo, so the screen must map a
    // stored XL to the T entry on its own. The next update restores LT for the later checks.
    app->services().settings()->update(stored().copyWith({.defaultSignatureLevel = SignatureLevel::extended_xl}));
    EXPECT_EQ(screen->levelCombo()->currentData().toInt(), indexOf(SignatureLevel::baseline_t));
    app->services().settings()->update(stored().copyWith({.defaultSignatureLevel = SignatureLevel::baseline_lt}));
    EXPECT_EQ(screen->padesProfileCombo()->currentText(), QStringLiteral("ETSI baseline (ETSI.CAdES.detached)"));
    // Item 0 of the PAdES combo stores the adbe profile.
    screen->padesProfileCombo()->setCurrentIndex(0);
    emit screen->padesProfileCombo()->activated(0);
    EXPECT_EQ(stored().padesProfile, PadesProfile::adbe);

    // Timestamp server by preset, credentials as typed (a trailing space is
    // part of a password).
    SettingChip* freeTsa = nullptr;
    // Finds the preset chip by its label. Clicking it selects the chip and stores the chip's value
    // as the server address, which is compared below.
    for (SettingChip* c : screen->timestampChips())
        if (c->text() == QStringLiteral("FreeTSA")) freeTsa = c;
    ASSERT_NE(freeTsa, nullptr);
    freeTsa->click();
    EXPECT_TRUE(freeTsa->isSelected());
    type(screen->usernameField(), QStringLiteral("imza-user"));
    type(screen->passwordField(), QStringLiteral("s3cret "));
    screen->extensionIdsField()->setFocus();  // leaving the field stores the pair
    EXPECT_EQ(stored().timestampUsername.value_or(""), "imza-user");
    EXPECT_EQ(stored().timestampPassword.value_or(""), "s3cret ");
    EXPECT_TRUE(asked.isEmpty()) << "an https:// server needs no question";

    // Tray and start-up, and diagnostics: each switch stores at once.
    screen->launchAtStartupRow()->toggle()->click();
    screen->startMinimizedRow()->toggle()->click();
    screen->minimizeToTrayRow()->toggle()->click();
    screen->closeToTrayRow()->toggle()->click();
    screen->diagnosticsRow()->toggle()->click();
    EXPECT_TRUE(stored().launchAtStartup);
    EXPECT_TRUE(stored().startMinimized);
    EXPECT_FALSE(stored().minimizeToTray);
    EXPECT_FALSE(stored().closeToTray);
    EXPECT_FALSE(stored().showDiagnostics);

    // Bridge: ids as typed, then normalised by Install.
    type(screen->extensionIdsField(), QString::fromLatin1(kIdA) + QStringLiteral(",  ") + QString::fromLatin1(kIdB) +
                                          QStringLiteral(",,") + QString::fromLatin1(kIdC));
    EXPECT_EQ(stored().nmhExtensionIds, std::string(kIdA) + ",  " + kIdB + ",," + kIdC);
    screen->installButton()->click();
    EXPECT_EQ(stored().nmhExtensionIds, std::string(kIdA) + "," + kIdB + "," + kIdC);
    // The registration finishes later, so the test waits for the message before reading it.
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->bridgeMessage()->text().isEmpty(); }));
    EXPECT_TRUE(screen->bridgeMessage()->text().startsWith(QStringLiteral("Registered for: Google Chrome")))
        << screen->bridgeMessage()->text().toStdString();
    EXPECT_TRUE(screen->bridgeMessage()->text().contains(QStringLiteral("skipped")))
        << "the browsers without a configuration folder are named";
    // The host manifest lands in the browser folder that SetUp created under the temporary HOME.
    EXPECT_TRUE(fs::exists(user.home() + "/.config/google-chrome/NativeMessagingHosts/com.velmora.korvessa.json"));

    // Save runs in the background. While it runs, isSaving is true and the button is disabled, so
    // the second click has no effect. The snack bar appears once the save is done.
    screen->saveButton()->click();
    EXPECT_TRUE(screen->isSaving());
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    screen->saveButton()->click();  // ignored while saving
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isSaving(); }));
    EXPECT_EQ(snack(), QStringLiteral("Settings saved"));
    // Only Save stores the path, and it stores it without the spaces that were typed around it.
    EXPECT_EQ(stored().pkcs11LibraryPath.value_or(""), "/opt/vendor/libvendor-pkcs11.so");

    // Every section is read back through a fresh repository, so each value is shown to have
    // reached the file.
    const AppSettings again = reloaded();
    EXPECT_EQ(again.languageCode, "en");
    EXPECT_EQ(again.providerType, ProviderType::native);
    EXPECT_EQ(again.pkcs11LibraryPath.value_or(""), "/opt/vendor/libvendor-pkcs11.so");
    EXPECT_EQ(again.defaultHashAlgorithm, HashAlgorithm::sha512);
    EXPECT_EQ(again.defaultSignatureLevel, SignatureLevel::baseline_lt);
    EXPECT_EQ(again.padesProfile, PadesProfile::adbe);
    EXPECT_EQ(again.timestampServerUrl.value_or(""), freeTsa->value().toStdString());
    EXPECT_EQ(again.timestampUsername.value_or(""), "imza-user");
    EXPECT_EQ(again.timestampPassword.value_or(""), "s3cret ");
    EXPECT_TRUE(again.launchAtStartup);
    EXPECT_TRUE(again.startMinimized);
    EXPECT_FALSE(again.minimizeToTray);
    EXPECT_FALSE(again.closeToTray);
    EXPECT_FALSE(again.showDiagnostics);
    EXPECT_EQ(again.nmhExtensionIds, std::string(kIdA) + "," + kIdB + "," + kIdC);

    // The tool prints enums by their names and booleans as true or false. The password is not
    // among the fields checked through the tool.
    const struct {
        const char* field;
        std::string value;
    } cli[] = {
        {"languageCode", "en"},
        {"providerType", "native"},
        {"pkcs11LibraryPath", "/opt/vendor/libvendor-pkcs11.so"},
        {"defaultHashAlgorithm", "sha512"},
        {"defaultSignatureLevel", "baseline_lt"},
        {"padesProfile", "adbe"},
        {"timestampServerUrl", freeTsa->value().toStdString()},
        {"timestampUsername", "imza-user"},
        {"launchAtStartup", "true"},
        {"startMinimized", "true"},
        {"minimizeToTray", "false"},
        {"closeToTray", "false"},
        {"showDiagnostics", "false"},
        {"nmhExtensionIds", std::string(kIdA) + "," + kIdB + "," + kIdC},
    };
    // Each field runs the tool as its own process. SCOPED_TRACE names the field when a value
    // differs.
    for (const auto& c : cli) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(user.cliGet(c.field), c.value);
    }

    // Back to Turkish, live.
    screen->languageOption(QStringLiteral("tr"))->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen->header()->title() == QStringLiteral("Ayarlar"); }));
    EXPECT_EQ(reloaded().languageCode, "tr");
}

TEST_F(SettingsScreenTest, EmptiedFieldsClearTheirSettings) {
    // Enter in the address field stores the address, and Tab out of the password field stores the
    // credential pair. Once credentials exist, the clear button is shown.
    type(screen->urlField(), QStringLiteral("https://tsa.example.org/tsr"));
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    type(screen->usernameField(), QStringLiteral("u"));
    type(screen->passwordField(), QStringLiteral("p"));
    QTest::keyClick(screen->passwordField(), Qt::Key_Tab);
    ASSERT_TRUE(screen->clearCredentialsButton()->isVisible());
    EXPECT_EQ(stored().timestampPassword.value_or(""), "p");

    // Save with an empty password removes the stored one only.
    screen->passwordField()->clear();
    screen->saveButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isSaving(); }));
    AppSettings again = reloaded();
    EXPECT_EQ(again.timestampUsername.value_or(""), "u");
    EXPECT_FALSE(again.timestampPassword.has_value());

    // The clear button empties both fields, hides itself and removes both values from the file.
    // The CLI prints an empty line for an unset field.
    screen->clearCredentialsButton()->click();
    EXPECT_TRUE(screen->usernameField()->text().isEmpty());
    EXPECT_FALSE(screen->clearCredentialsButton()->isVisible());
    again = reloaded();
    EXPECT_FALSE(again.timestampUsername.has_value());
    EXPECT_FALSE(again.timestampPassword.has_value());
    EXPECT_EQ(user.cliGet("timestampUsername"), "");

    // An emptied address with Enter: no timestamp server.
    screen->urlField()->clear();
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    EXPECT_EQ(reloaded().timestampServerUrl.value_or(""), "");
}

TEST_F(SettingsScreenTest, PlainHttpCredentialsAskOncePerServer) {
    // Credentials without any server address raise no plain-http question.
    type(screen->usernameField(), QStringLiteral("u"));
    type(screen->passwordField(), QStringLiteral("p"));
    QTest::keyClick(screen->passwordField(), Qt::Key_Tab);
    EXPECT_TRUE(asked.isEmpty()) << "no server yet";

    allowPlainHttp = false;
    type(screen->urlField(), QStringLiteral("http://tsa.example.org"));
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    ASSERT_EQ(asked, QStringList{QStringLiteral("http://tsa.example.org")});
    // Asked once: Enter again, Save, and leaving the credential fields keep
    // the remembered answer.
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    screen->saveButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isSaving(); }));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_EQ(timestamp_consent::answerFor(reloaded().timestampPlainHttpAnswers, "http://tsa.example.org"), false);

    // Another http:// server is another question; a loopback one is none.
    allowPlainHttp = true;
    type(screen->urlField(), QStringLiteral("http://zd.kamusm.gov.tr"));
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    type(screen->urlField(), QStringLiteral("http://127.0.0.1:8318/tsa"));
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    EXPECT_EQ(asked.size(), 2);
    const AppSettings again = reloaded();
    EXPECT_EQ(timestamp_consent::answerFor(again.timestampPlainHttpAnswers, "http://zd.kamusm.gov.tr"), true);
    EXPECT_EQ(timestamp_consent::answerFor(again.timestampPlainHttpAnswers, "http://tsa.example.org"), false);
}

TEST_F(SettingsScreenTest, KamusmPresetChoosesItsAuthenticationAndCountsCredits) {
    SettingChip* kamusm = nullptr;
    for (SettingChip* c : screen->timestampChips())
        if (c->text() == QStringLiteral("KamuSM")) kamusm = c;
    ASSERT_NE(kamusm, nullptr);
    // isVisibleTo(screen) tells whether the button would show along with the screen, which is the
    // state the authentication choice controls. The default authentication hides it.
    EXPECT_FALSE(screen->creditsButton()->isVisibleTo(screen.get())) << "Basic has no credits";
    // Choosing this preset also selects its authentication. The store, the combo, the file and the
    // CLI all agree on it.
    kamusm->click();
    EXPECT_EQ(stored().timestampAuth, TimestampAuth::kamusm);
    EXPECT_EQ(screen->authCombo()->currentData().toInt(), indexOf(TimestampAuth::kamusm));
    EXPECT_TRUE(screen->creditsButton()->isVisibleTo(screen.get()));
    EXPECT_EQ(reloaded().timestampAuth, TimestampAuth::kamusm);
    EXPECT_EQ(user.cliGet("timestampAuth"), "kamusm");

    // The count comes from the loopback stand-in, which decrypts the identity
    // with the account's password; the query runs on the worker pool.
    test::LocalTsa tsa(test::TsaBehaviour::kamusm);
    // The address comes from the local server started just above, and Enter stores it.
    type(screen->urlField(), QString::fromStdString(tsa.url()));
    QTest::keyClick(screen->urlField(), Qt::Key_Return);
    // (QTest types ASCII only; the password has a Turkish letter.)
    app->services().settings()->setTimestampCredentials(test::kKamusmCustomer, test::kKamusmPassword);
    // While a query runs, the button is disabled, and it is enabled again once the result text is
    // shown.
    screen->creditsButton()->click();
    EXPECT_FALSE(screen->creditsButton()->isEnabled()) << "one query at a time";
    // The expected text is built from the same string function the screen uses, with the server's
    // known credit count.
    const QString count = AppStrings::of().tsaCreditsResult(test::kKamusmCredits);
    ASSERT_TRUE(AppHarness::waitFor([&] { return screen->creditsLabel()->text() == count; }))
        << screen->creditsLabel()->text().toStdString();
    EXPECT_TRUE(screen->creditsButton()->isEnabled());

    // A refused account shows the service's own words, as plain text.
    app->services().settings()->setTimestampCredentials(test::kKamusmCustomer, "wrong");
    screen->creditsButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] {
        return screen->creditsLabel()->text() == QStringLiteral("Credit query failed: Account could not be authenticated");
    })) << screen->creditsLabel()->text().toStdString();
    EXPECT_EQ(screen->creditsLabel()->textFormat(), Qt::PlainText);

    // The choice itself: none hides the query again and reaches the file.
    const int none = screen->authCombo()->findData(indexOf(TimestampAuth::none));
    screen->authCombo()->setCurrentIndex(none);
    emit screen->authCombo()->activated(none);
    EXPECT_EQ(reloaded().timestampAuth, TimestampAuth::none);
    EXPECT_FALSE(screen->creditsButton()->isVisibleTo(screen.get()));
}

TEST_F(SettingsScreenTest, AutoDetectScansOffTheWindowAndPicksADriver) {
    int scans = 0;
    // The second entry cannot be loaded: it is an i386 build on an x86_64 host. The scanner
    // captures `found` by reference, so clearing it later changes what the next scan returns.
    std::vector<DetectedDriver> found = {
        {"SoftHSM (libsofthsm2.so)", "/usr/lib/softhsm/libsofthsm2.so", true, std::nullopt, std::nullopt, "SoftHSM"},
        {"Vendor (incompatible: i386)", "/opt/vendor/lib32/libvendor.so", false, "i386", "x86_64", "Vendor"},
    };
    actions->setScanner([&scans, &found] {
        ++scans;
        return found;
    });
    // Starting from the mock provider shows that picking a driver switches the provider to native.
    app->services().settings()->setProviderType(ProviderType::mock);

    // Cancelled: nothing changes.
    screen->autoDetectButton()->click();
    EXPECT_FALSE(screen->autoDetectButton()->isEnabled());
    EXPECT_EQ(screen->autoDetectButton()->text(), AppStrings::of().scanningLabel());
    screen->autoDetectButton()->click();  // ignored while scanning
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isScanning(); }));
    EXPECT_EQ(scans, 1);
    // Both drivers, the unloadable one included, reach the prompt, and the cancel leaves the
    // provider and the path unchanged.
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_TRUE(screen->autoDetectButton()->isEnabled());
    EXPECT_EQ(stored().providerType, ProviderType::mock);
    EXPECT_FALSE(stored().pkcs11LibraryPath.has_value());

    // Chosen: its path, and the native provider even from mock.
    pick = found[0];
    screen->autoDetectButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isScanning(); }));
    EXPECT_EQ(screen->pathField()->text(), QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"));
    EXPECT_EQ(stored().pkcs11LibraryPath.value_or(""), "/usr/lib/softhsm/libsofthsm2.so");
    EXPECT_EQ(stored().providerType, ProviderType::native);
    EXPECT_EQ(snack(), AppStrings::of().driverSelectedNative(QStringLiteral("SoftHSM")));

    // Nothing found: a snack bar, no dialog.
    found.clear();
    offered.clear();
    screen->autoDetectButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->isScanning(); }));
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(snack(), AppStrings::of().noPkcs11DriversFound());
}

TEST(DriversDialog, LoadableRowsPickIncompatibleOnesSayWhy) {
    // One loadable driver, one incompatible driver with both architectures known, and one
    // incompatible driver with neither known.
    const std::vector<DetectedDriver> drivers = {
        {"OpenSC (opensc-pkcs11.so)", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", true, std::nullopt, std::nullopt,
         "OpenSC"},
        {"Vendor (incompatible: i386)", "/opt/vendor/lib32/libvendor.so", false, "i386", "x86_64", "Vendor"},
        {"Other (incompatible: )", "/opt/other/libother.so", false, std::nullopt, std::nullopt, "Other"},
    };
    DriversDialog dialog(nullptr, drivers);
    ASSERT_EQ(dialog.rows().size(), 3u);
    EXPECT_TRUE(dialog.rows()[0]->isEnabled());
    EXPECT_FALSE(dialog.rows()[1]->isEnabled());
    EXPECT_FALSE(dialog.rows()[2]->isEnabled());
    // The reason names both the driver's architecture and the host's. The row's accessible
    // description ends with it, so a screen reader gives the same explanation that the disabled
    // row does.
    const QString why = DriversDialog::reason(drivers[1]);
    EXPECT_TRUE(why.contains(QStringLiteral("i386")) && why.contains(QStringLiteral("x86_64")));
    EXPECT_FALSE(why.contains(QStringLiteral("DLL")));
    EXPECT_TRUE(dialog.rows()[1]->accessibleDescription().endsWith(why));
    // With no architecture to name, the reason is empty.
    EXPECT_TRUE(DriversDialog::reason(drivers[2]).isEmpty()) << "no architecture to name";

    // Clicking the enabled row accepts the dialog, and chosen() holds that driver.
    dialog.rows()[0]->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.chosen().has_value());
    EXPECT_EQ(dialog.chosen()->path, drivers[0].path);

    // A second dialog is used for Cancel: it ends rejected and with nothing chosen.
    DriversDialog cancelled(nullptr, drivers);
    cancelled.cancelButton()->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.chosen().has_value());
}

TEST_F(SettingsScreenTest, BrowseChipsAndTheKnownDriverTable) {
    QString title, filter;
    // Replaces the file dialog. It records the title and the filter and returns a fixed path,
    // which the screen stores at once.
    screen->setFileChooser([&](QWidget*, const QString& t, const QString& f) {
        title = t;
        filter = f;
        return QStringLiteral("/opt/x/libx.so.1");
    });
    screen->browseButton()->click();
    EXPECT_EQ(title, AppStrings::of().settingsBrowseTitle());
    // The Linux filter covers plain and versioned shared objects. ";;" separates it from a second
    // entry in Qt's filter syntax. The static helper gives the macOS filter without switching
    // platforms.
    EXPECT_TRUE(filter.contains(QStringLiteral("(*.so *.so.*)"))) << filter.toStdString();
    EXPECT_TRUE(filter.contains(QStringLiteral(";;"))) << "and all files";
    EXPECT_TRUE(SettingsScreen::driverFileFilter(Platform::macos).contains(QStringLiteral("(*.dylib)")));
    EXPECT_EQ(stored().pkcs11LibraryPath.value_or(""), "/opt/x/libx.so.1");

    // Vendors sharing a path light up together.
    ASSERT_FALSE(screen->driverChips().empty());
    SettingChip* first = screen->driverChips().front();
    first->click();
    EXPECT_EQ(screen->pathField()->text(), first->value());
    for (SettingChip* c : screen->driverChips()) {
        SCOPED_TRACE(c->text().toStdString());
        EXPECT_EQ(c->isSelected(), c->value() == first->value());
    }

    // The first candidate that exists, else the first one.
    const auto table = SettingsActions::knownDrivers(Platform::linuxOs, "x86_64", [](const std::string& p) {
        return p == "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
    });
    bool sawOpenSc = false;
    for (const auto& d : table) {
        const auto all = Pkcs11AutoDetector::knownDrivers(Platform::linuxOs, "x86_64");
        for (const auto& k : all) {
            if (k.vendor != d.vendor) continue;
            bool listed = false;
            for (const auto& p : k.paths) listed |= p == "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";
            EXPECT_EQ(d.path, listed ? "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so" : k.paths.front()) << d.vendor;
            sawOpenSc |= listed;
        }
    }
    EXPECT_TRUE(sawOpenSc);
}

TEST_F(SettingsScreenTest, TrayNotesUninstallAndExtensionCheck) {
    // An unavailable tray shows the note with its explanation. With a tray, the note hides and the
    // minimize row carries its own note.
    screen->setTrayAvailable(false);
    EXPECT_TRUE(screen->trayNote()->isVisible());
    EXPECT_EQ(screen->trayNote()->text(), AppStrings::of().settingsTrayUnavailable());
    screen->setTrayAvailable(true);
    EXPECT_FALSE(screen->trayNote()->isVisible());
    EXPECT_EQ(screen->minimizeToTrayRow()->note(), AppStrings::of().settingsMinimizeToTrayWayland());

    // This test registers nothing, so Uninstall finds no manifest and says so.
    screen->uninstallButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !screen->bridgeMessage()->text().isEmpty(); }));
    EXPECT_EQ(screen->bridgeMessage()->text(), QStringLiteral("Nothing to remove."));

    // The button only emits a request, exactly once per click. Its disabled state comes from
    // setCheckingExtensions, which the receiver calls.
    QSignalSpy requested(screen.get(), &SettingsScreen::browserExtensionsRequested);
    screen->checkExtensionsButton()->click();
    EXPECT_EQ(requested.count(), 1);
    screen->setCheckingExtensions(true);
    EXPECT_FALSE(screen->checkExtensionsButton()->isEnabled());
    screen->setCheckingExtensions(false);
    EXPECT_TRUE(screen->checkExtensionsButton()->isEnabled());

    // The storage line follows the keyring's answer.
    EXPECT_EQ(screen->credentialStorageLabel()->text(), AppStrings::of().credentialsStoredObfuscated())
        << "a store without a keyring";
    screen->setCredentialStorage(CredentialStorage::keyring);
    EXPECT_EQ(screen->credentialStorageLabel()->text(), AppStrings::of().credentialsStoredKeyring());
    screen->setCredentialStorage(CredentialStorage::obfuscatedFile);
    EXPECT_EQ(screen->credentialStorageLabel()->text(), AppStrings::of().credentialsStoredObfuscated());

    // Extension ids split at runs of commas and white space.
    EXPECT_EQ(SettingsScreen::splitExtensionIds(QStringLiteral(" a, b,,c\n d ")),
              (std::vector<std::string>{"a", "b", "c", "d"}));
}

}  // namespace
}  // namespace korvessa
