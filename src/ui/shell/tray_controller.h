#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

#include "core/store/app_settings.h"

class QAction;

namespace korvessa {

class MainWindow;
class SelectedScreen;
class SettingsNotifier;

// The tray icon with its menu, and what the window's close and minimize
// buttons do: with a tray, hide the window into it (per the two settings);
// without one, a close asks whether to quit and a minimize stays on the task
// bar, so the window never hides where nobody can reach it.
//
// The menu's labels are English whatever the interface language; its
// actions carry their keys as object names ("open", "nav_sign", ...,
// "pref_close_to_tray", "pref_minimize_to_tray", "exit").
class TrayController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTooltip = "Korvessa \u2014 Electronic Signature";

    // `onExit` ends the process after a confirmed exit (the orderly
    // shutdown of appMain); the controller has removed its icon by then.
    TrayController(MainWindow* window, SettingsNotifier* settings, SelectedScreen* screens,
                   std::function<void()> onExit, QObject* parent = nullptr);
    ~TrayController() override;

    // Shows the window in front, or, when `startMinimized`, leaves it hidden
    // in the tray; without a tray a minimized start is a minimized window.
    void start(bool startMinimized);

    // The icon is in a tray the desktop shows.
    bool trayAvailable() const;
    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }
    // The menu's action with `key`, or null.
    QAction* action(const QString& key) const;
    bool closeToTray() const { return m_closeToTray; }
    bool minimizeToTray() const { return m_minimizeToTray; }

    // Back on the task bar, shown, in front, un-minimized.
    void showWindow();
    void hideWindow();
    // The exit question; on yes the icon goes and onExit runs. Answers
    // whether the process ends.
    bool requestExit();
    // The desktop session ends (log-out): no question, the process ends.
    void sessionEnding();
    // Removes the icon; the window's buttons go back to their own handling.
    void dispose();

private:
    void _buildMenu();
    void _createIcon();
    void _applySettings(const AppSettings& settings);
    void _onWindowClose();
    void _onWindowMinimize();
    void _onActivated(QSystemTrayIcon::ActivationReason reason);
    void _navigate(const QString& screenId);
    void _toggleCloseToTray(bool on);
    void _toggleMinimizeToTray(bool on);

    QPointer<MainWindow> m_window;
    SettingsNotifier* m_settings;
    SelectedScreen* m_screens;
    std::function<void()> m_onExit;
    // Without a parent (a tray menu is a window of its own); deleted with
    // the controller.
    QPointer<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    // A desktop's tray may come up after a program started at login.
    QTimer m_trayWait;
    int m_trayChecks = 0;
    bool m_closeToTray = true;
    bool m_minimizeToTray = true;
    bool m_disposed = false;
    bool m_asking = false;
};

}  // namespace korvessa
