/*
 * Puts the application in the system tray and takes over what the main window's close and minimize
 * buttons do. It mirrors the close-to-tray and minimize-to-tray settings both ways, between the
 * notifier and two checkable menu actions. If no tray exists at start, a timer checks again every
 * 3 s, at most 20 times. Exit, through the menu, the close button or the session ending, runs
 * dispose and then onExit. After dispose, no icon is created again and the window's handlers are
 * cleared.
 */
#include "ui/shell/tray_controller.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalBlocker>

#include "app/selected_screen.h"
#include "app/settings_notifier.h"
#include "ui/shell/main_window.h"

namespace korvessa {
namespace {

// 3000 ms times 20 checks means it gives up looking for a tray after about 60 s.
constexpr int kTrayCheckMs = 3000;
constexpr int kTrayChecks = 20;

// The logo at the sizes trays draw (16 to 48 px); the tray picks the one
// that fits its panel.
QIcon trayLogo() {
    QIcon icon;
    for (int size : {16, 24, 32, 44, 48}) {
        const QString path = QStringLiteral(":/logo/logo_%1.png").arg(size);
        // Only sizes whose file exists are added; if none exists, the icon stays empty.
        if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

}  // namespace

TrayController::TrayController(MainWindow* window, SettingsNotifier* settings, SelectedScreen* screens,
                               std::function<void()> onExit, QObject* parent)
    : QObject(parent), m_window(window), m_settings(settings), m_screens(screens), m_onExit(std::move(onExit)) {
    // Read before _buildMenu, because the two checkable actions take their initial state from
    // these flags.
    const AppSettings current = settings->state();
    m_closeToTray = current.closeToTray;
    m_minimizeToTray = current.minimizeToTray;
    _buildMenu();
    connect(settings, &SettingsNotifier::settingsChanged, this, &TrayController::_applySettings);
    window->setCloseHandler([this] { _onWindowClose(); });
    window->setMinimizeHandler([this] { _onWindowMinimize(); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        _createIcon();
    } else {
        m_trayWait.setInterval(kTrayCheckMs);
        connect(&m_trayWait, &QTimer::timeout, this, [this] {
            if (QSystemTrayIcon::isSystemTrayAvailable()) _createIcon();
            // m_trayChecks is only counted while no icon exists; after the 20th failed tick the
            // timer stops for good.
            if (m_icon || ++m_trayChecks >= kTrayChecks) m_trayWait.stop();
        });
        m_trayWait.start();
    }
}

TrayController::~TrayController() {
    dispose();
    // The menu has no parent, so it is deleted here. It goes after dispose so that the icon using
    // it is gone first.
    delete m_menu;
}

void TrayController::_buildMenu() {
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    const auto add = [this](const char* key, const char* label) {
        QAction* action = m_menu->addAction(QString::fromUtf8(label));
        // The object name is the key that action() looks up; separators keep empty names.
        action->setObjectName(QString::fromLatin1(key));
        return action;
    };
    connect(add("open", "Open Korvessa"), &QAction::triggered, this, &TrayController::showWindow);
    m_menu->addSeparator();
    const struct {
        const char* key;
        const char* label;
        const char* screen;
    } destinations[] = {
        {"nav_sign", "Sign a document\u2026", "sign"},   {"nav_verify", "Verify signature\u2026", "verify"},
        {"nav_tokens", "USB Tokens", "tokens"},          {"nav_certs", "Certificates", "certificates"},
        {"nav_settings", "Settings", "settings"},
    };
    for (const auto& d : destinations) {
        const QString screen = QString::fromLatin1(d.screen);
        // The screen id is captured by value, because the loop's array is gone before the action
        // is ever triggered.
        connect(add(d.key, d.label), &QAction::triggered, this, [this, screen] { _navigate(screen); });
    }
    m_menu->addSeparator();
    QAction* closeToTray = add("pref_close_to_tray", "Close to tray");
    closeToTray->setCheckable(true);
    closeToTray->setChecked(m_closeToTray);
    // triggered carries the new checked state when the user toggles the action.
    connect(closeToTray, &QAction::triggered, this, &TrayController::_toggleCloseToTray);
    QAction* minimizeToTray = add("pref_minimize_to_tray", "Minimize to tray");
    minimizeToTray->setCheckable(true);
    minimizeToTray->setChecked(m_minimizeToTray);
    connect(minimizeToTray, &QAction::triggered, this, &TrayController::_toggleMinimizeToTray);
    m_menu->addSeparator();
    connect(add("exit", "Exit"), &QAction::triggered, this, [this] { (void)requestExit(); });
}

void TrayController::_createIcon() {
    // Returns if an icon exists already or after dispose, so the retry timer cannot bring the icon
    // back after exit.
    if (m_icon || m_disposed) return;
    m_icon = new QSystemTrayIcon(trayLogo(), this);
    m_icon->setToolTip(QString::fromUtf8(kTooltip));
    m_icon->setContextMenu(m_menu);
    // The icon is a child of this object, while the menu is only borrowed and stays owned here.
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayController::_onActivated);
    m_icon->show();
}

QAction* TrayController::action(const QString& key) const {
    // A linear search over the menu's own actions; an unknown key yields null.
    for (QAction* a : m_menu->actions()) {
        if (a->objectName() == key) return a;
    }
    return nullptr;
}

bool TrayController::trayAvailable() const {
    // All three conditions must hold, so the window is never hidden when the icon, or the tray
    // behind it, is gone and there would be nothing to bring it back.
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::start(bool startMinimized) {
    if (!m_window) return;
    if (!startMinimized) {
        showWindow();
    } else if (!trayAvailable()) {
        // Nowhere to hide to: on the task bar, minimized.
        m_window->showMinimized();
    }
    // Otherwise the window stays hidden (never shown) until the tray brings it.
}

void TrayController::showWindow() {
    if (m_window) m_window->showAndRaise();
}

void TrayController::hideWindow() {
    if (m_window) m_window->hide();
}

bool TrayController::requestExit() {
    // Reentrancy guard: while the modal question is open, a second Exit or close returns false
    // instead of stacking another dialog.
    if (m_asking) return false;  // the question is open already
    m_asking = true;
    const bool yes = confirmExit(m_window);
    m_asking = false;
    if (!yes) return false;
    // Disposed before onExit, so the icon is gone and the close button no longer hides the window
    // by the time the exit runs.
    dispose();
    if (m_onExit) m_onExit();
    return true;
}

void TrayController::sessionEnding() {
    // Close events are then accepted without the question, so the session manager can close the
    // window.
    if (m_window) m_window->allowClose();
    dispose();
    if (m_onExit) m_onExit();
}

void TrayController::dispose() {
    // Idempotent: the destructor calls it again after an exit.
    if (m_disposed) return;
    m_disposed = true;
    m_trayWait.stop();
    if (m_icon) {
        m_icon->hide();
        delete m_icon;
        m_icon = nullptr;
    }
    if (m_window) {
        // With empty handlers, the window's close button falls back to MainWindow::requestExit and
        // minimize does nothing extra.
        m_window->setCloseHandler({});
        m_window->setMinimizeHandler({});
    }
}

void TrayController::_applySettings(const AppSettings& settings) {
    m_closeToTray = settings.closeToTray;
    m_minimizeToTray = settings.minimizeToTray;
    for (const auto& [key, on] : {std::pair{"pref_close_to_tray", m_closeToTray},
                                  std::pair{"pref_minimize_to_tray", m_minimizeToTray}}) {
        // The action is touched only when it differs, which covers the case where a setting change
        // made from the menu comes back here.
        if (QAction* a = action(QString::fromLatin1(key)); a && a->isChecked() != on) {
            // Keeps the action's signals quiet while it follows the setting, so nothing reacts to
            // this change as if it came from the user.
            const QSignalBlocker quiet(a);
            a->setChecked(on);
        }
    }
}

void TrayController::_onWindowClose() {
    if (m_closeToTray && trayAvailable()) {
        // Hidden rather than closed, so the process keeps running and the tray can show the window
        // again.
        hideWindow();
    } else {
        (void)requestExit();
    }
}

void TrayController::_onWindowMinimize() {
    // Without a tray it stays minimized on the task bar.
    if (m_minimizeToTray && trayAvailable()) hideWindow();
}

void TrayController::_onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A left click (or a double click); the right click opens the menu,
    // which Qt shows itself.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWindow();
}

void TrayController::_navigate(const QString& screenId) {
    // The window is shown first, so the chosen screen appears in a visible, raised window even
    // from the tray.
    showWindow();
    if (m_screens) m_screens->navigateTo(screenId);
}

void TrayController::_toggleCloseToTray(bool on) {
    m_closeToTray = on;
    // Only the one field changes; the other settings are copied from the notifier's current state.
    m_settings->update(m_settings->state().copyWith({.closeToTray = on}));
}

void TrayController::_toggleMinimizeToTray(bool on) {
    m_minimizeToTray = on;
    m_settings->update(m_settings->state().copyWith({.minimizeToTray = on}));
}

}  // namespace korvessa
