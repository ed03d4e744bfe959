// Time from process start to the shell's first frame when started minimized
// (no splash). Builds what appMain builds for the window (settings, log,
// container, mock providers, theme, main window) and exits at the shell's
// first frame, printing the milliseconds since the process began (from
// /proc/self/stat, so loading the shared libraries counts too).
//     first_frame            (QT_QPA_PLATFORM=offscreen, or under xvfb-run)
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include "app/app_services.h"
#include "app/task_runner.h"
#include "core/store/key_value_store.h"
#include "core/store/shared_prefs_settings_repository.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"
#include "ui/shell/main_window.h"
#include "ui/theme/app_theme.h"

namespace {

// Milliseconds since this process started.
double sinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Field 22 (starttime, clock ticks since boot) comes after the command
    // name in parentheses, which may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvessa;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QTemporaryDir dir;
    TaskRunner runner;
    const std::string logs = dir.filePath(QStringLiteral("logs")).toStdString();
    auto logFiles = std::make_shared<FileLogRepository>([logs] { return logs; });
    logFiles->init();
    auto log = std::make_shared<LogNotifier>(logFiles);
    auto settings = std::make_shared<SettingsState>(
        std::make_shared<SharedPrefsSettingsRepository>(std::make_shared<InMemoryKeyValueStore>()),
        [] { return std::optional<std::string>(); });
    settings->loadIfNeeded();
    auto container = std::make_shared<ServiceContainer>(settings, ServiceOptions{});
    AppServices services(container, log, logFiles, runner);
    AppTheme::apply(app);
    MainWindow window(&services, /*startedMinimized=*/true, QString());
    double firstFrame = -1;
    QObject::connect(window.root()->shell(), &AppShell::startedUp, [&] {
        firstFrame = sinceProcessStart();
        QCoreApplication::exit(0);  // quit() would ask the window to close
    });
    window.showMinimized();
    QApplication::exec();
    std::printf("first frame after %.1f ms\n", firstFrame);
    runner.shutdown();
    container->shutdown();
    return firstFrame >= 0 ? 0 : 1;
}
