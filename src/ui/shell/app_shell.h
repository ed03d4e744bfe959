#pragma once

#include <QWidget>

#include <array>

#include "app/selected_screen.h"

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

signals:
    // After the first frame: settings loaded, token watch running.
    void startedUp();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _createScreen(int index);
    void _afterFirstFrame();
    void _wireHome(HomeScreen* home);

    AppServices* m_services;
    NavigationRail* m_rail;
    QStackedWidget* m_stack;
    std::array<QWidget*, SelectedScreen::count> m_screens{};
    bool m_started = false;
    bool m_scheduled = false;
};

}  // namespace korvessa
