#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/selected_screen.h"
#include "app/settings_notifier.h"
#include "support/app_harness.h"
#include "ui/components/confirm_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tray_controller.h"

namespace korvessa {
namespace {

using test::AppHarness;

// Presses a button of the exit question as soon as it is open; `seen`
// counts the questions.
void answerExitQuestion(bool yes, int* seen = nullptr, int tries = 400) {
    if (tries == 0) return;
    QTimer::singleShot(5, [yes, seen, tries] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<ConfirmDialog*>(w); dialog && dialog->isVisible()) {
                if (seen) ++*seen;
                (yes ? dialog->yesButton() : dialog->noButton())->click();
                return;
            }
        }
        answerExitQuestion(yes, seen, tries - 1);
    });
}

// The window and its tray, as appMain builds them; `exits` counts onExit.
struct TrayedWindow {
    explicit TrayedWindow(AppHarness& app)
        : window(&app.services(), true, QString()),
          tray(&window, app.services().settings(), app.services().selectedScreen(), [this] { ++exits; }) {}
    MainWindow window;
    int exits = 0;
    TrayController tray;
};

// Without a tray, closing the shown window must ask, and a "no" keeps it.
void expectCloseAsksAndKeepsTheWindow(TrayedWindow& w) {
    w.tray.showWindow();
    int questions = 0;
    answerExitQuestion(false, &questions);
    w.window.close();
    EXPECT_TRUE(AppHarness::waitFor([&] { return questions == 1; }));
    EXPECT_TRUE(w.window.isVisible());
}

TEST(TrayController_Menu, HoldsTheItemsInOrderWithTheirKeysAndChecks) {
    AppSettings settings;
    settings.minimizeToTray = false;
    AppHarness app(settings);
    TrayedWindow w(app);
    const char* expected[][2] = {{"open", "Open Korvessa"},
                                 {"", ""},
                                 {"nav_sign", "Sign a document\u2026"},
                                 {"nav_verify", "Verify signature\u2026"},
                                 {"nav_tokens", "USB Tokens"},
                                 {"nav_certs", "Certificates"},
                                 {"nav_settings", "Settings"},
                                 {"", ""},
                                 {"pref_close_to_tray", "Close to tray"},
                                 {"pref_minimize_to_tray", "Minimize to tray"},
                                 {"", ""},
                                 {"exit", "Exit"}};
    const QList<QAction*> actions = w.tray.menu()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const auto& [key, label] = expected[i];
        SCOPED_TRACE(key);
        EXPECT_EQ(actions[i]->isSeparator(), *key == '\0');
        if (*key == '\0') continue;
        EXPECT_EQ(actions[i]->objectName(), QString::fromLatin1(key));
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(label));
        EXPECT_TRUE(actions[i]->isEnabled());
    }
    EXPECT_TRUE(w.tray.action("pref_close_to_tray")->isChecked());
    EXPECT_FALSE(w.tray.action("pref_minimize_to_tray")->isChecked());
    EXPECT_FALSE(w.tray.action("open")->isCheckable());
}

TEST(TrayController_Menu, NavigationShowsTheWindowOnThatScreen) {
    AppHarness app;
    TrayedWindow w(app);
    const struct {
        const char* key;
        int screen;
    } cases[] = {{"nav_verify", SelectedScreen::verify},     {"nav_tokens", SelectedScreen::tokens},
                 {"nav_certs", SelectedScreen::certificates}, {"nav_settings", SelectedScreen::settings},
                 {"nav_sign", SelectedScreen::sign},          {"open", SelectedScreen::sign}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        w.window.hide();
        w.tray.action(QString::fromLatin1(c.key))->trigger();
        EXPECT_TRUE(w.window.isVisible());
        EXPECT_FALSE(w.window.isMinimized());
        EXPECT_EQ(app.services().selectedScreen()->index(), c.screen);
    }
}

TEST(TrayController_Menu, TheCheckboxesFlipAndSaveTheSettingAndFollowIt) {
    AppHarness app;
    TrayedWindow w(app);
    SettingsNotifier* settings = app.services().settings();
    QAction* close = w.tray.action("pref_close_to_tray");
    close->trigger();
    EXPECT_FALSE(close->isChecked());
    EXPECT_FALSE(w.tray.closeToTray());
    EXPECT_FALSE(settings->state().closeToTray);
    ASSERT_TRUE(settings->core()->flush().isSuccess());

    w.tray.action("pref_minimize_to_tray")->trigger();
    EXPECT_FALSE(settings->state().minimizeToTray);
    EXPECT_TRUE(settings->state().closeToTray == false);

    // A change made elsewhere (the settings screen) moves the checkmark.
    settings->update(settings->state().copyWith({.minimizeToTray = true, .closeToTray = true}));
    EXPECT_TRUE(AppHarness::waitFor([&] { return close->isChecked(); }));
    EXPECT_TRUE(w.tray.action("pref_minimize_to_tray")->isChecked());
    EXPECT_TRUE(w.tray.closeToTray());
}

TEST(TrayController_Exit, AsksAlwaysAndEndsOnlyOnYes) {
    AppHarness app;
    TrayedWindow w(app);
    int questions = 0;
    answerExitQuestion(false, &questions);
    w.tray.action("exit")->trigger();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(w.exits, 0);
    EXPECT_TRUE(w.window.isVisible());  // shown to ask

    answerExitQuestion(true, &questions);
    w.tray.action("exit")->trigger();
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(w.exits, 1);
    EXPECT_EQ(w.tray.icon(), nullptr);
}

TEST(TrayController_Session, LoggingOutEndsWithoutAQuestion) {
    AppHarness app;
    TrayedWindow w(app);
    w.tray.start(false);
    int questions = 0;
    answerExitQuestion(false, &questions, 50);
    w.tray.sessionEnding();
    EXPECT_EQ(w.exits, 1);
    // The session manager's quit closes the window; nothing refuses it.
    EXPECT_TRUE(w.window.close());
    EXPECT_FALSE(w.window.isVisible());
    AppHarness::waitFor([] { return false; }, 400);
    EXPECT_EQ(questions, 0);
}

// The offscreen platform has no tray: the window must stay within reach.
TEST(TrayController_NoTray, StartMinimizedIsAMinimizedWindowAndCloseAsks) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    AppHarness app;
    TrayedWindow w(app);
    EXPECT_FALSE(w.tray.trayAvailable());
    EXPECT_EQ(w.tray.icon(), nullptr);
    EXPECT_TRUE(w.tray.closeToTray());

    w.tray.start(true);
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_TRUE(w.window.isMinimized());

    // Minimize to tray is on, but there is no tray: it stays minimized.
    AppHarness::waitFor([] { return false; }, 100);
    EXPECT_TRUE(w.window.isVisible());

    // Close to tray is on, but there is no tray: the exit question.
    expectCloseAsksAndKeepsTheWindow(w);
    EXPECT_EQ(w.exits, 0);

    answerExitQuestion(true);
    w.window.close();
    EXPECT_TRUE(AppHarness::waitFor([&] { return w.exits == 1; }));
}

// Under xvfb-run, in a private session bus (dbus-run-session): without a
// tray host the window never hides; with the stand-in watcher named by
// KORVESSA_SNI_WATCHER, Qt shows its icon as a StatusNotifierItem, the
// window hides into it and a click on the icon brings it back.
class TrayXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display: run under xvfb-run";
        const QString watcher = qEnvironmentVariable("KORVESSA_SNI_WATCHER");
        if (watcher.isEmpty()) return;
        m_watcher.setProgram(watcher);
        m_watcher.start();
        ASSERT_TRUE(m_watcher.waitForStarted(5000));
        ASSERT_TRUE(AppHarness::waitFor([&] { return m_watcher.readAllStandardOutput().contains("ready"); }, 10000))
            << m_watcher.readAllStandardError().toStdString();
        m_withHost = true;
    }
    void TearDown() override {
        if (m_watcher.state() != QProcess::NotRunning) {
            m_watcher.kill();
            m_watcher.waitForFinished(5000);
        }
    }

    // The item the application registered with the watcher, or empty.
    static QString registeredItem() {
        QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                               QStringLiteral("org.kde.StatusNotifierWatcher"));
        const QStringList items = watcher.property("RegisteredStatusNotifierItems").toStringList();
        return items.isEmpty() ? QString() : items.last();
    }
    // A left click on the icon, as a tray host sends it.
    static void clickIcon(const QString& item) {
        QString service = item;
        QString path = QStringLiteral("/StatusNotifierItem");
        if (const qsizetype slash = item.indexOf(QLatin1Char('/')); slash > 0) {
            service = item.left(slash);
            path = item.mid(slash);
        }
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
        call << 0 << 0;
        // Not waited for: the answer comes from this process's own loop.
        (void)QDBusConnection::sessionBus().asyncCall(call);
    }

    QProcess m_watcher;
    bool m_withHost = false;
};

TEST_F(TrayXvfb, TheWindowHidesIntoTheTrayAndComesBackOrNeverHides) {
    AppHarness app;
    TrayedWindow w(app);
    if (!m_withHost) {
        EXPECT_FALSE(w.tray.trayAvailable());
        w.tray.start(true);
        EXPECT_TRUE(w.window.isVisible());
        EXPECT_TRUE(w.window.isMinimized());
        expectCloseAsksAndKeepsTheWindow(w);
        return;
    }

    ASSERT_TRUE(AppHarness::waitFor([&] { return w.tray.trayAvailable(); }));
    EXPECT_EQ(w.tray.icon()->toolTip(), QString::fromUtf8(TrayController::kTooltip));
    QString item;
    ASSERT_TRUE(AppHarness::waitFor([&] { return !(item = registeredItem()).isEmpty(); }, 10000));

    // Started minimized: in the tray, not shown, until the icon is clicked.
    w.tray.start(true);
    EXPECT_FALSE(w.window.isVisible());
    clickIcon(item);
    ASSERT_TRUE(AppHarness::waitFor([&] { return w.window.isVisible(); }, 10000));

    // The close button hides it (the process goes on); a click brings it back.
    w.window.close();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !w.window.isVisible(); }));
    EXPECT_EQ(w.exits, 0);
    clickIcon(item);
    ASSERT_TRUE(AppHarness::waitFor([&] { return w.window.isVisible(); }, 10000));

    // Minimizing hides it too; it comes back un-minimized.
    w.window.showMinimized();
    ASSERT_TRUE(AppHarness::waitFor([&] { return !w.window.isVisible(); }));
    clickIcon(item);
    ASSERT_TRUE(AppHarness::waitFor([&] { return w.window.isVisible(); }, 10000));
    EXPECT_FALSE(w.window.isMinimized());

    // With "Close to tray" off, the close button asks.
    w.tray.action("pref_close_to_tray")->trigger();
    int questions = 0;
    answerExitQuestion(true, &questions);
    w.window.close();
    ASSERT_TRUE(AppHarness::waitFor([&] { return w.exits == 1; }));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(w.tray.icon(), nullptr);
}

}  // namespace
}  // namespace korvessa
