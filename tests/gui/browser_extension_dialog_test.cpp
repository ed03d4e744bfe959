/*
 * Drives BrowserExtensionDialog and the shell's extension check on a fake machine built in the
 * harness's temporary folder. FixtureMachine writes browser profile files and a Chrome launcher,
 * then hands out an environment whose variable lookup and launchers are in-memory stubs that
 * record their calls. The dialog tests build the dialog from detect() results, click its buttons,
 * wait on the event loop with AppHarness::waitFor and read labels by object name. The shell tests
 * go through KorvessaApp: they enable the start-up check with the same environment and listen to
 * extensionCheckFinished.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/settings_notifier.h"
#include "app/task_runner.h"
#include "build_config.h"
#include "core/base/file_util.h"
#include "support/app_harness.h"
#include "ui/components/busy_indicator.h"
#include "ui/dialogs/browser_extension_dialog.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::AppHarness;

// Files default to mode 0600. The fake Chrome program passes 0755.
void put(const fs::path& file, const std::string& text, unsigned mode = 0600) {
    ASSERT_TRUE(createPrivateDirectories(file.parent_path()));
    writeFileText(file, text, mode);
}

// A home folder with Chrome (no extension) and Firefox (extension 1.2.0),
// Chrome's program on PATH; what the launchers were asked is recorded.
struct FixtureMachine {
    // home and bin are separate subfolders, so removing them, as the no-browser case does, leaves
    // the rest of the temporary folder in place.
    explicit FixtureMachine(const QTemporaryDir& dir)
        : home(dir.filePath(QStringLiteral("home")).toStdString()),
          bin(dir.filePath(QStringLiteral("bin")).toStdString()) {
        put(home / ".config/google-chrome/Local State", "{}");
        // Path=p with IsRelative=1 points at the profile folder that holds the extensions.json
        // written below.
        put(home / ".mozilla/firefox/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
        // The add-on record carries the build's Firefox extension id, which is why Firefox reports
        // "Installed (v1.2.0)".
        put(home / ".mozilla/firefox/p/extensions.json",
            std::string(R"({"addons":[{"id":")") + build::kFirefoxExtensionId + R"(","version":"1.2.0"}]})");
        // Executable, so that the PATH lookup finds Chrome's program. The install test expects
        // this path as the launched program.
        put(bin / "google-chrome", "#!/bin/sh\n", 0755);
    }
    // Adds a manifest under Default/Extensions/<id>/1.0_0, which detection then reports as version
    // 1.0.
    void installInChrome() {
        put(home / ".config/google-chrome/Default/Extensions" / build::kChromeExtensionId / "1.0_0/manifest.json",
            R"({"name":"Korvessa Bridge","version":"1.0"})");
    }
    BrowserExtensionEnvironment environment() {
        BrowserExtensionEnvironment e;
        e.platform = Platform::linuxOs;
        // Only HOME and PATH exist; every other variable reads as unset.
        const std::map<std::string, std::string> vars{{"HOME", home.string()}, {"PATH", bin.string()}};
        e.env = [vars](const std::string& name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        // Records "program firstArg" and reports success without starting anything. The lambdas
        // capture this, so the machine must outlive every environment it hands out.
        e.launchers.startDetached = [this](const std::string& program, const std::vector<std::string>& args) {
            started.push_back(program + " " + (args.empty() ? std::string() : args.front()));
            return true;
        };
        e.launchers.openUrl = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        return e;
    }
    // Detection uses the same stubbed environment. storeId defaults to the build's Chrome id and
    // can be replaced with the id derived from settings.
    std::vector<BrowserExtensionInfo> detect(const std::string& storeId = build::kChromeExtensionId) {
        const auto e = environment();
        return BrowserExtensionDetector({e.platform, e.env, storeId, {}}).detect();
    }
    fs::path home, bin;
    std::vector<std::string> started, opened;
};

AppSettings english() {
    AppSettings s;
    s.languageCode = "en";
    return s;
}

// Reads the accessible name, not text(). "(none)" makes a missing label fail with a readable
// value.
QString textOf(QWidget* parent, const QString& name) {
    auto* label = parent->findChild<QLabel*>(name);
    return label ? label->accessibleName() : QStringLiteral("(none)");
}

// The window in English, for the dialog's texts.
struct EnglishWindow {
    explicit EnglishWindow(AppHarness& app) : root(&app.services(), true) {}
    KorvessaApp root;
};

TEST(BrowserExtensionDialog, ListsTheBrowsersFoundAndOffersInstallWhereMissing) {
    AppHarness app(english());
    EnglishWindow window(app);
    FixtureMachine machine(app.dir());
    BrowserExtensionDialog dialog(machine.detect(), machine.environment(), app.services().settings(),
                                  app.services().runner());
    EXPECT_EQ(dialog.visibleIds(), (std::vector<std::string>{"google-chrome", "mozilla-firefox"}));
    // One browser is missing: Chrome has a profile but no extension. Firefox has version 1.2.0.
    EXPECT_EQ(dialog.missingCount(), 1);
    EXPECT_EQ(textOf(&dialog, "status_google-chrome"), "Not installed");
    EXPECT_EQ(textOf(&dialog, "status_mozilla-firefox"), "Installed (v1.2.0)");
    auto* install = dialog.findChild<QPushButton*>("install_google-chrome");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->text(), "Install");
    EXPECT_EQ(dialog.findChild<QPushButton*>("install_mozilla-firefox"), nullptr);
    // Edge has no profile on this machine, so it gets no row at all.
    EXPECT_EQ(dialog.findChild<QWidget*>("row_microsoft-edge"), nullptr);
    EXPECT_EQ(dialog.mainButton()->text(), "Skip for now");
    EXPECT_EQ(dialog.dontAskButton()->text(), "Don't ask again");
    // isVisibleTo checks visibility relative to the dialog, which is never shown in this test.
    EXPECT_FALSE(dialog.findChild<QWidget*>("allInstalled")->isVisibleTo(&dialog));

    // Install: a spinner while it runs, then the installer's message.
    install->click();
    // The state changes at once on the click, before any event processing. The launch itself
    // finishes later.
    EXPECT_TRUE(dialog.isInstalling("google-chrome"));
    EXPECT_NE(dialog.findChild<BusyIndicator*>("spinner_google-chrome"), nullptr);
    // Spins the event loop until the install result has reached the dialog.
    ASSERT_TRUE(AppHarness::waitFor([&] { return !dialog.isInstalling("google-chrome"); }));
    // The program is Chrome's executable found on the fake PATH, and its first argument is the
    // store's detail page for the extension id.
    EXPECT_EQ(machine.started, (std::vector<std::string>{(machine.bin / "google-chrome").string() +
                                                         " https://" + build::kChromeStoreHost +
                                                         "/detail/korvessa-bridge/" + build::kChromeExtensionId}));
    EXPECT_EQ(textOf(&dialog, "status_google-chrome"), "Opened the extension store. Install Korvessa Bridge there.");

    // Refresh finds it installed; the message goes, "Close" replaces "Skip".
    machine.installInChrome();
    // The new detection result arrives later, so the test waits for missingCount to reach zero.
    dialog.refresh();
    ASSERT_TRUE(AppHarness::waitFor([&] { return dialog.missingCount() == 0; }));
    EXPECT_EQ(textOf(&dialog, "status_google-chrome"), "Installed (v1.0)");
    EXPECT_EQ(dialog.mainButton()->text(), "Close");
    EXPECT_TRUE(dialog.findChild<QWidget*>("allInstalled")->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.findChild<QPushButton*>("install_google-chrome"), nullptr);
}

TEST(BrowserExtensionDialog, UsesAValidStoreIdSettingAndOpensSafariSettings) {
    AppSettings settings = english();
    // The surrounding spaces are trimmed and the 32 letters become the store id, as the launched
    // URL below shows.
    settings.webStoreExtensionId = "  abcdefghijklmnopabcdefghijklmnop ";
    AppHarness app(settings);
    EnglishWindow window(app);
    FixtureMachine machine(app.dir());
    BrowserExtensionInfo safari;
    safari.id = "safari";
    safari.name = "Safari";
    // The Linux fixture never finds Safari, so it is appended by hand with browserPresent set.
    safari.family = BrowserFamily::safari;
    safari.browserPresent = true;
    std::vector<BrowserExtensionInfo> list =
        machine.detect(BrowserExtensionDetector::effectiveStoreId(settings.webStoreExtensionId));
    list.push_back(safari);
    BrowserExtensionDialog dialog(list, machine.environment(), app.services().settings(), app.services().runner());
    // Safari's button opens its extension settings, not a store page.
    EXPECT_EQ(dialog.findChild<QPushButton*>("install_safari")->text(), "Open Safari Extensions");

    dialog.install("google-chrome");
    ASSERT_TRUE(AppHarness::waitFor([&] { return !dialog.isInstalling("google-chrome"); }));
    // Exactly one launch, Chrome's. Safari's button was never pressed.
    ASSERT_EQ(machine.started.size(), 1u);
    EXPECT_NE(machine.started[0].find("/detail/korvessa-bridge/abcdefghijklmnopabcdefghijklmnop"), std::string::npos);
}

TEST(BrowserExtensionDialog, DontAskAgainStoresTheFlagBeforeClosing) {
    AppHarness app(english());
    FixtureMachine machine(app.dir());
    BrowserExtensionDialog dialog(machine.detect(), machine.environment(), app.services().settings(),
                                  app.services().runner());
    bool flagWhenClosed = false;
    // The flag is read inside finished, which shows it is stored before the dialog closes.
    QObject::connect(&dialog, &QDialog::finished, [&] {
        flagWhenClosed = app.services().settings()->state().skipBrowserExtensionCheck;
    });
    // open() shows the dialog window-modal and returns at once, so the clicks can follow.
    dialog.open();
    dialog.dontAskButton()->click();
    // "Don't ask again" accepts; the plain main button below rejects.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(flagWhenClosed);

    BrowserExtensionDialog again(machine.detect(), machine.environment(), app.services().settings(),
                                 app.services().runner());
    again.open();
    again.mainButton()->click();
    EXPECT_EQ(again.result(), QDialog::Rejected);
}

// The check the shell runs once, when the window is first on screen.
TEST(AppShell_ExtensionCheck, OpensTheDialogOnlyWhenAFoundBrowserLacksTheExtension) {
    // skip sets the stored flag, installEverywhere adds Chrome's extension (Firefox already has
    // one), noBrowsers deletes the fake home and bin, and dialog is the expected outcome.
    const struct {
        const char* name;
        bool skip;
        bool installEverywhere;
        bool noBrowsers;
        bool dialog;
    } cases[] = {
        {"chrome lacks it", false, false, false, true},
        {"don't ask again", true, false, false, false},
        {"installed everywhere", false, true, false, false},
        {"no browser at all", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings = english();
        settings.skipBrowserExtensionCheck = c.skip;
        AppHarness app(settings);
        FixtureMachine machine(app.dir());
        if (c.installEverywhere) machine.installInChrome();
        if (c.noBrowsers) {
            // With both folders gone, HOME and PATH point at nothing, so detection finds no
            // browser.
            fs::remove_all(machine.home);
            fs::remove_all(machine.bin);
        }
        // Each case gets a fresh harness and window, so one case's dialog or flag cannot carry
        // into the next.
        KorvessaApp root(&app.services(), true);
        std::optional<bool> shown;
        // The signal reports whether the dialog was opened. shown stays empty until the check has
        // run.
        QObject::connect(root.shell(), &AppShell::extensionCheckFinished, [&](bool s) { shown = s; });
        // Enabled before show(), because the check starts once the window is first on screen.
        root.enableStartupExtensionCheck(machine.environment());
        root.show();
        ASSERT_TRUE(AppHarness::waitFor([&] { return shown.has_value(); }));
        EXPECT_EQ(*shown, c.dialog);
        EXPECT_EQ(root.shell()->extensionDialog() != nullptr, c.dialog);
        if (auto* dialog = root.shell()->extensionDialog()) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->visibleIds(), (std::vector<std::string>{"google-chrome", "mozilla-firefox"}));
            dialog->reject();
        }
    }
}

TEST(AppShell_ExtensionCheck, WaitsWhileTheWindowIsMinimizedOrHidden) {
    AppHarness app(english());
    FixtureMachine machine(app.dir());
    KorvessaApp root(&app.services(), true);
    int checks = 0;
    QObject::connect(root.shell(), &AppShell::extensionCheckFinished, [&](bool) { ++checks; });
    root.enableStartupExtensionCheck(machine.environment());
    root.showMinimized();
    // started() becomes true even while the window is minimized; only the extension check waits.
    ASSERT_TRUE(AppHarness::waitFor([&] { return root.shell()->started(); }));
    // A predicate that never holds turns waitFor into a timed pause, long enough for a stray check
    // to arrive. Its result is ignored.
    AppHarness::waitFor([] { return false; }, 300);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(root.shell()->extensionDialog(), nullptr);

    root.showNormal();
    // Restoring the window runs the pending check exactly once.
    ASSERT_TRUE(AppHarness::waitFor([&] { return checks == 1; }));
    ASSERT_NE(root.shell()->extensionDialog(), nullptr);
    root.shell()->extensionDialog()->reject();
    // Once per run.
    root.hide();
    root.show();
    AppHarness::waitFor([] { return false; }, 300);
    EXPECT_EQ(checks, 1);
}

TEST(AppShell_ExtensionCheck, OnDemandDetectsAndOpensTheDialog) {
    AppSettings settings = english();
    settings.skipBrowserExtensionCheck = true;  // the start-up check only
    AppHarness app(settings);
    FixtureMachine machine(app.dir());
    KorvessaApp root(&app.services(), true);
    root.enableStartupExtensionCheck(machine.environment());
    root.show();
    // Asked for explicitly, the dialog opens even with the skip flag set. Its rows appear only
    // after detection, hence the wait below.
    root.shell()->showBrowserExtensionDialog();
    BrowserExtensionDialog* dialog = root.shell()->extensionDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(AppHarness::waitFor([&] { return dialog->visibleIds().size() == 2; }));
    EXPECT_TRUE(dialog->isVisible());
    // Asked again while open: the same dialog.
    root.shell()->showBrowserExtensionDialog();
    // A second request returns the open dialog and builds no new one.
    EXPECT_EQ(root.shell()->extensionDialog(), dialog);
    dialog->reject();
}

}  // namespace
}  // namespace korvessa
