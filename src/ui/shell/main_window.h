#pragma once

#include <QMainWindow>
#include <QString>

namespace korvessa {

class AppServices;
class KorvessaApp;

// The main window: hosts the root, remembers its size and place between
// runs, and turns a close into the exit question. The process ends only
// through requestExit (or the tray's exit, later), never because a window
// closed: the application does not quit on its last window.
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
    // quits the application. Answers whether it quits.
    bool requestExit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _restoreGeometry();
    void _saveGeometry() const;

    KorvessaApp* m_root;
    QString m_geometryFile;
};

// The exit question: true at once when no window is there to ask in (exit
// from the tray before the window was ever built); otherwise the window is
// shown and a modal dialog answers, false unless "Yes, Close" was pressed.
bool confirmExit(MainWindow* window);

}  // namespace korvessa
