// Renders every screen and dialog of the window, from the real widgets with
// the mock providers, in Turkish and English: DIR/<tr|en>-<name>.png.
//     korvessa_screenshots DIR [NAME...]
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

#include "app/locale_notifier.h"
#include "app/qt_log_notifier.h"
#include "app/selected_screen.h"
#include "screenshots/screenshot_entries.h"
#include "ui/shell/main_window.h"
#include "ui/theme/app_theme.h"

using namespace korvessa;
using namespace korvessa::test;

namespace {

// A log worth looking at: every level, a long line, outside text.
void seedLog(AppHarness& app) {
    auto& log = *app.log();
    log.addLog(LogLevel::info, "app", "Korvessa started");
    log.addLog(LogLevel::debug, "tokens", "Scanning slots of the mock provider");
    log.addLog(LogLevel::info, "tokens", "1 token(s) found");
    log.addLog(LogLevel::warning, "verify", "OCSP responder did not answer within 8 s; trying the CRL");
    log.addLog(LogLevel::error, "signing", "Signing failed: <b>C_Sign failed: 0x101</b> (shown as plain text)");
    log.addLog(LogLevel::info, "certificates", "3 certificate(s) read from Mock Token");
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform so the tool runs without a display, but keeps a platform
    // already set in the environment. It must be set before QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication qapp(argc, argv);
    // Closing or deleting top-level targets such as the splash must not end the application while
    // later entries still run.
    QApplication::setQuitOnLastWindowClosed(false);
    // Checked after QApplication is built, which has already removed Qt's own options from argc
    // and argv.
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvessa_screenshots DIR [NAME...]\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QStringList only;
    // Any further arguments are entry names; with none, every entry is rendered.
    for (int i = 2; i < argc; ++i) only << QString::fromLocal8Bit(argv[i]);
    // If the directory cannot be created, the program exits with 1 before rendering anything.
    if (!QDir().mkpath(outDir)) return 1;
    AppTheme::apply(qapp);

    int failures = 0;
    // Each language gets a fresh harness, settings and window, so the state that one run's ready
    // checks set up does not carry into the other.
    for (const QString& language : {QStringLiteral("tr"), QStringLiteral("en")}) {
        AppSettings settings;
        settings.languageCode = language.toStdString();
        AppHarness app(settings);
        seedLog(app);
        MainWindow window(&app.services(), /*startedMinimized=*/true, QString());
        window.resize(1120, 760);
        window.show();
        ScreenshotContext context{app, window, [&app](const QString& id) {
                                      (void)app.services().selectedScreen()->navigateTo(id);
                                  }};
        for (const ScreenshotEntry& entry : screenshotEntries()) {
            if (!only.isEmpty() && !only.contains(entry.name)) continue;
            QWidget* target = entry.prepare(context);
            if (target != &window) target->show();
            // The result only marks the printed line; the picture is saved either way.
            const bool ready = AppHarness::waitFor([&] { return entry.ready(context); }, 5000);
            // The condition is never true, so this just processes events for settleMs.
            AppHarness::waitFor([] { return false; }, entry.settleMs);  // fades and layouts
            const QString file = QDir(outDir).filePath(language + QLatin1Char('-') + entry.name + QStringLiteral(".png"));
            // Only a failed save counts toward the exit status; an entry that was not ready still
            // exits with 0.
            if (!target->grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            } else {
                std::printf("%s%s\n", qPrintable(file), ready ? "" : "  (not ready after 5 s)");
            }
            if (target != &window) delete target;
        }
    }
    return failures == 0 ? 0 : 1;
}
