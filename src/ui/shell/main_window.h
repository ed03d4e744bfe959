#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>

namespace korvessa {

class AppServices;
class KorvessaApp;

// The main window: hosts the root, remembers its size and place between
// runs, and hands its close and minimize buttons to whoever decides what
// they do (the tray: hide, or the exit question). The process ends only
// through an exit path, never because a window closed: the application does
// not quit on its last window.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `geometryFile`: where size and place are kept (an INI file); empty: not
    // kept.
    MainWindow(AppServices* services, bool startedMinimized, QString geometryFile, QWidget* parent = nullptr);
    ~MainWindow() override;

    KorvessaApp* root() const { return m_root; }

    // Shows the window, un-minimised, in front, with the keyboard focus.
    void showAndRaise();
    // Asks the exit question (the window first comes to the front); on yes
    // quits the application. Answers whether it quits. What the close
    // button does until a close handler is set.
    bool requestExit();

    // Runs after the close button was pressed (the close itself is refused),
    // outside the close event.
    void setCloseHandler(std::function<void()> handler) { m_onClose = std::move(handler); }
    // Runs after the window was minimized. Wayland never tells a client
    // that it was minimized, so there it never runs.
    void setMinimizeHandler(std::function<void()> handler) { m_onMinimize = std::move(handler); }
    // The session is ending: closes are accepted without a question, so the
    // session manager's quit goes through.
    void allowClose() { m_closeAllowed = true; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _restoreGeometry();
    void _saveGeometry() const;

    KorvessaApp* m_root;
    QString m_geometryFile;
    std::function<void()> m_onClose;
    std::function<void()> m_onMinimize;
    bool m_closeAllowed = false;
};

// The exit question: true at once when no window is there to ask in (exit
// from the tray before the window was ever built); otherwise the window is
// shown and a modal dialog answers, false unless "Yes, Close" was pressed.
bool confirmExit(MainWindow* window);

}  // namespace korvessa
