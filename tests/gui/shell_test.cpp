/*
 * Tests the application's shell: the root widget that shows either a splash or the shell,
 * navigation through the shared SelectedScreen from tray ids and from the rail, the
 * trusted-certificates page opened over settings, the deferred start, the live language, the width
 * of the rail's labels, exit confirmation and the window geometry kept on disk. Each test builds
 * its own AppHarness and root widget. The shell and the rail both follow SelectedScreen, so a
 * change made from either is seen by both. Modal dialogs are answered by timers set before the
 * blocking call, because those timers fire inside the dialog's event loop.
 */
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/locale_notifier.h"
#include "app/selected_screen.h"
#include "app/settings_notifier.h"
#include "support/app_harness.h"
#include "ui/components/confirm_dialog.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/trust_store_page.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/navigation_rail.h"
#include "ui/shell/splash_screen.h"

namespace korvessa {
namespace {

using test::AppHarness;

// With true, the root builds no splash and shows the shell at once. With false, it shows the
// splash and builds the shell only after the splash's time is up.
TEST(KorvessaApp_Start, MinimizedShowsTheShellFirstOtherwiseTheSplash) {
    AppHarness app;
    KorvessaApp minimized(&app.services(), true);
    EXPECT_EQ(minimized.splash(), nullptr);
    ASSERT_NE(minimized.shell(), nullptr);
    EXPECT_EQ(minimized.currentWidget(), minimized.shell());

    KorvessaApp normal(&app.services(), false);
    normal.show();
    ASSERT_NE(normal.splash(), nullptr);
    EXPECT_EQ(normal.shell(), nullptr);
    EXPECT_EQ(normal.currentWidget(), normal.splash());
    // The splash waits for its timer only.
    ASSERT_TRUE(AppHarness::waitFor([&] { return normal.shell() != nullptr; }, SplashScreen::kShowMs + 3000));
    EXPECT_EQ(normal.currentWidget(), normal.shell());
    ASSERT_TRUE(AppHarness::waitFor([&] { return normal.splash() == nullptr && normal.count() == 1; }));
}

TEST(AppShell_Navigation, TrayIdsAndTheRailSelectTheScreen) {
    AppHarness app;
    KorvessaApp root(&app.services(), true);
    root.show();
    AppShell* shell = root.shell();
    SelectedScreen* selected = app.services().selectedScreen();
    EXPECT_EQ(shell->currentIndex(), SelectedScreen::home);

    struct Case {
        const char* id;
        bool known;
        int expected;
    };
    // Known ids navigate and return true. Unknown ids return false and leave the last screen,
    // index 2, in place. Ids are case-sensitive, so "Home" is unknown, and a tray action id is not
    // a screen id. The rail always shows the same index as the shell.
    const Case cases[] = {{"logs", true, 6}, {"certificates", true, 2}, {"bogus", false, 2},
                          {"toggle_close_to_tray", false, 2}, {"Home", false, 2}, {"home", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(selected->navigateTo(QString::fromLatin1(c.id)), c.known);
        EXPECT_EQ(shell->currentIndex(), c.expected);
        EXPECT_EQ(shell->rail()->currentIndex(), c.expected);
    }

    // Every screen is built once and kept while others are shown.
    std::vector<QWidget*> screens;
    // The pointers are kept before navigating. Finding the same ones afterwards shows that screens
    // are kept and not rebuilt.
    for (int i = 0; i < SelectedScreen::count; ++i) screens.push_back(shell->screen(i));
    shell->rail()->destination(SelectedScreen::tokens)->click();
    EXPECT_EQ(selected->index(), SelectedScreen::tokens);
    EXPECT_EQ(shell->currentIndex(), SelectedScreen::tokens);
    shell->rail()->destination(SelectedScreen::logs)->click();
    for (int i = 0; i < SelectedScreen::count; ++i) EXPECT_EQ(shell->screen(i), screens[static_cast<std::size_t>(i)]);

    QToolButton* settings = shell->rail()->destination(SelectedScreen::settings);
    EXPECT_TRUE(settings->isEnabled());
    settings->click();
    EXPECT_EQ(selected->index(), SelectedScreen::settings);
    EXPECT_EQ(shell->currentIndex(), SelectedScreen::settings);
}

// The settings screen opens the trusted-certificates page in its place; the
// page goes when it is closed or another destination is chosen.
TEST(AppShell_Pages, OpenOverSettingsAndGoWhenLeft) {
    AppHarness app;
    KorvessaApp root(&app.services(), true);
    root.show();
    AppShell* shell = root.shell();
    SelectedScreen* selected = app.services().selectedScreen();
    selected->setIndex(SelectedScreen::settings);
    auto* settings = qobject_cast<SettingsScreen*>(shell->screen(SelectedScreen::settings));
    ASSERT_NE(settings, nullptr);
    // Looked up by type each time, because the page is created and deleted during the test.
    const auto page = [shell] { return shell->findChild<TrustStorePage*>(); };
    // A closed page is deleted later; processEvents alone never runs that.
    const auto gone = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page() == nullptr;
    };

    // Emitting the signal stands in for the screen's own button. The page takes the settings
    // screen's place, and closing it returns the shell to settings.
    emit settings->trustStoreRequested();
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->isVisible());
    EXPECT_FALSE(settings->isVisible());
    emit page()->closeRequested();
    ASSERT_TRUE(AppHarness::waitFor(gone, 3000));
    EXPECT_EQ(shell->currentIndex(), SelectedScreen::settings);

    emit settings->trustStoreRequested();
    ASSERT_NE(page(), nullptr);
    // Choosing another destination also removes an open page.
    selected->setIndex(SelectedScreen::logs);
    ASSERT_TRUE(AppHarness::waitFor(gone, 3000));
    EXPECT_EQ(shell->currentIndex(), SelectedScreen::logs);
}

TEST(AppShell_Start, LoadsTheSettingsAfterTheFirstFrame) {
    AppHarness app;
    KorvessaApp root(&app.services(), true);
    // started() is false before show() and right after it. It turns true only from a later event,
    // and by then the settings are loaded.
    EXPECT_FALSE(root.shell()->started());
    root.show();
    EXPECT_FALSE(root.shell()->started());  // not inside show()
    EXPECT_TRUE(AppHarness::waitFor([&] { return root.shell()->started(); }));
    EXPECT_TRUE(app.services().settings()->core()->isLoaded());
}

TEST(KorvessaApp_Language, FollowsTheLocaleAtOnce) {
    AppSettings settings;
    settings.languageCode = "en";
    AppHarness app(settings);
    KorvessaApp root(&app.services(), true);
    root.show();
    QToolButton* home = root.shell()->rail()->destination(SelectedScreen::home);
    EXPECT_EQ(home->text(), "Home");
    // A change on the locale notifier updates the visible text and the accessible name of each
    // destination.
    app.services().locale()->setLanguageCode("tr");
    EXPECT_TRUE(AppHarness::waitFor([&] { return home->text() == QStringLiteral("Anasayfa"); }));
    EXPECT_EQ(home->accessibleName(), "Anasayfa");
    // A stored code other than "en" is Turkish; "en" comes back with the settings.
    app.services().settings()->setLanguageCode("en");
    EXPECT_TRUE(AppHarness::waitFor([&] { return home->text() == QStringLiteral("Home"); }));
}

// A selected destination's label is bold; in both languages it must fit
// its button (the padding of the rail's style sheet is 2 px a side).
TEST(NavigationRail_Labels, FitTheirButtonsWhenSelected) {
    // Each destination's text, drawn in DemiBold, must fit within the button width less 4 px. For
    // example, an 80 px button allows 76 px of text.
    for (const char* language : {"en", "tr"}) {
        SCOPED_TRACE(language);
        AppSettings settings;
        settings.languageCode = language;
        AppHarness app(settings);
        KorvessaApp root(&app.services(), true);
        root.show();
        NavigationRail* rail = root.shell()->rail();
        for (int i = 0; i < SelectedScreen::count; ++i) {
            QToolButton* button = rail->destination(i);
            SCOPED_TRACE(button->text().toStdString());
            QFont bold = button->font();
            bold.setWeight(QFont::DemiBold);
            EXPECT_LE(QFontMetrics(bold).horizontalAdvance(button->text()), button->width() - 4);
        }
    }
}

// Presses a button of the exit dialog as soon as it is open.
void answerExitDialog(bool yes, int tries = 200) {
    // Polls every 5 ms, up to 200 times. The dialog opens inside confirmExit's modal loop, which
    // is where these timers run. The first visible QDialog is taken as the ConfirmDialog.
    if (tries == 0) return;
    QTimer::singleShot(5, [yes, tries] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                auto* confirm = static_cast<ConfirmDialog*>(dialog);
                (yes ? confirm->yesButton() : confirm->noButton())->click();
                return;
            }
        }
        answerExitDialog(yes, tries - 1);
    });
}

TEST(ExitConfirmation, AnswersTheButtonAndTrueWithoutAWindow) {
    // Without a window, confirmExit returns true and asks nothing.
    EXPECT_TRUE(confirmExit(nullptr));

    AppHarness app;
    MainWindow window(&app.services(), true, QString());
    // The window is hidden first to show that confirmExit brings it back before asking.
    window.hide();
    answerExitDialog(false);
    EXPECT_FALSE(confirmExit(&window));
    EXPECT_TRUE(window.isVisible());  // shown before asking

    answerExitDialog(true);
    EXPECT_TRUE(confirmExit(&window));

    // Escape is a "no".
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
        }
    });
    EXPECT_FALSE(confirmExit(&window));
}

TEST(MainWindow_Close, AsksInsteadOfClosing) {
    AppHarness app;
    MainWindow window(&app.services(), true, QString());
    window.show();
    answerExitDialog(false);
    window.close();
    // Waits for a condition that is never true, which just runs events for 300 ms so that a close
    // could take effect.
    AppHarness::waitFor([] { return false; }, 300);
    EXPECT_TRUE(window.isVisible());
}

TEST(MainWindow_Geometry, IsKeptBetweenRuns) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("window.ini"));
    AppHarness app;
    {
        MainWindow window(&app.services(), true, file);
        window.resize(900, 640);
        window.show();
        AppHarness::waitFor([&] { return window.width() == 900; }, 500);
    }
    MainWindow again(&app.services(), true, file);
    EXPECT_EQ(again.size(), QSize(900, 640));
}

}  // namespace
}  // namespace korvessa
