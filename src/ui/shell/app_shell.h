#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

#include "app/selected_screen.h"
#include "ui/dialogs/browser_extension_dialog.h"
#include "ui/dialogs/browser_extension_environment.h"

class QStackedWidget;

namespace korvessa {

class AppServices;
class HomeScreen;
class NavigationRail;

// The window's one page after the splash: the navigation rail and the seven
// screens. All screens are created with the shell and live as long as it, so
// each keeps its text, scroll position and state while another is shown; only
// the selected one is visible. The selection lives in SelectedScreen, which
// the rail and the tray write.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(AppServices* services, QWidget* parent = nullptr);
    ~AppShell() override;

    NavigationRail* rail() const { return m_rail; }
    QWidget* screen(int index) const { return m_screens.at(static_cast<std::size_t>(index)); }
    int currentIndex() const;
    bool started() const { return m_started; }

    // Detects the browsers and opens the extension dialog (the settings
    // screen's "Check browser extensions").
    void showBrowserExtensionDialog();
    // The open extension dialog, or null.
    BrowserExtensionDialog* extensionDialog() const { return m_extensionDialog; }
    // Where the extension dialog looks for browsers and how it starts them.
    // The start-up check runs only once this was set: the first time the
    // window is on screen and not minimized (a start into the tray waits
    // until the user opens the window), once per run.
    void enableStartupExtensionCheck(BrowserExtensionEnvironment environment);

signals:
    // After the first frame: settings loaded, token watch running.
    void startedUp();
    // The start-up extension check ended, with or without its dialog.
    void extensionCheckFinished(bool dialogShown);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _showPage(QWidget* page);
    void _closePage();
    void _openTrustStorePage();
    void _openUpdatesPage();
    QWidget* _createScreen(int index);
    void _afterFirstFrame();
    void _wireHome(HomeScreen* home);
    void _maybeRunExtensionCheck();
    void _runExtensionCheck();
    void _openExtensionDialog(std::vector<BrowserExtensionInfo> list);
    BrowserExtensionEnvironment _extensionEnvironment() const;

    AppServices* m_services;
    NavigationRail* m_rail;
    QStackedWidget* m_stack;
    std::array<QWidget*, SelectedScreen::count> m_screens{};
    bool m_started = false;
    bool m_scheduled = false;
    std::optional<BrowserExtensionEnvironment> m_extensionEnvironment;
    bool m_extensionCheckDone = false;
    QPointer<QWidget> m_watchedWindow;
    QPointer<BrowserExtensionDialog> m_extensionDialog;
    QPointer<QWidget> m_page;
};

}  // namespace korvessa
