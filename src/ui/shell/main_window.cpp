#include "ui/shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "ui/components/confirm_dialog.h"
#include "ui/shell/korvessa_app.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/icons.h"

namespace korvessa {
namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");

}  // namespace

MainWindow::MainWindow(AppServices* services, bool startedMinimized, QString geometryFile, QWidget* parent)
    : QMainWindow(parent), m_root(new KorvessaApp(services, startedMinimized, this)),
      m_geometryFile(std::move(geometryFile)) {
    setWindowTitle(QStringLiteral("Korvessa"));
    setWindowIcon(Icons::logo());
    setCentralWidget(m_root);
    setMinimumSize(720, 520);
    _restoreGeometry();
}

MainWindow::~MainWindow() { _saveGeometry(); }

void MainWindow::showAndRaise() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool MainWindow::requestExit() {
    if (!confirmExit(this)) return false;
    // Not quit(): that would ask this window to close again.
    QCoreApplication::exit(0);
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    // Decide after the close event has been handled, not inside it: the
    // answer may hide this window or open a dialog.
    QTimer::singleShot(0, this, [this] {
        if (m_onClose) {
            m_onClose();
        } else {
            (void)requestExit();
        }
    });
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !m_onMinimize) return;
    // Hiding inside the state change confuses some window managers.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && m_onMinimize) m_onMinimize();
    });
}

void MainWindow::_restoreGeometry() {
    resize(1120, 760);
    if (m_geometryFile.isEmpty()) return;
    QSettings settings(m_geometryFile, QSettings::IniFormat);
    const QByteArray saved = settings.value(kGeometryKey).toByteArray();
    // restoreGeometry keeps the window on a screen that still exists.
    if (!saved.isEmpty()) restoreGeometry(saved);
}

void MainWindow::_saveGeometry() const {
    if (m_geometryFile.isEmpty()) return;
    QSettings settings(m_geometryFile, QSettings::IniFormat);
    settings.setValue(kGeometryKey, saveGeometry());
    settings.sync();
}

bool confirmExit(MainWindow* window) {
    if (!window) return true;
    window->showAndRaise();
    const AppStrings s = AppStrings::of();
    return ConfirmDialog::ask(window, s.confirmExitTitle(), s.confirmExitMessage(), s.confirmExitNo(),
                              s.confirmExitYes());
}

}  // namespace korvessa
