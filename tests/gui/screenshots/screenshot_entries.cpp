#include "screenshots/screenshot_entries.h"

#include "app/qt_log_notifier.h"
#include "ui/components/confirm_dialog.h"
#include "ui/screens/home_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/korvessa_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_screen.h"
#include "ui/strings/app_strings.h"

namespace korvessa::test {
namespace {

AppShell* shellOf(ScreenshotContext& c) { return c.window.root()->shell(); }

// A screen of the rail, shown in the window.
ScreenshotEntry screen(const QString& name, const QString& screenId,
                       std::function<bool(ScreenshotContext&)> ready = nullptr) {
    ScreenshotEntry entry;
    entry.name = name;
    entry.prepare = [screenId](ScreenshotContext& c) -> QWidget* {
        c.showScreen(screenId);
        return &c.window;
    };
    if (ready) entry.ready = std::move(ready);
    return entry;
}

}  // namespace

std::vector<ScreenshotEntry> screenshotEntries() {
    std::vector<ScreenshotEntry> entries;
    entries.push_back({QStringLiteral("splash"),
                       [](ScreenshotContext&) -> QWidget* {
                           auto* splash = new SplashScreen;
                           splash->resize(1120, 760);
                           return splash;
                       },
                       [](ScreenshotContext&) { return true; },
                       // After its entry animation.
                       SplashScreen::kEntryMs + 100});
    entries.push_back(screen(QStringLiteral("home"), QStringLiteral("home"), [](ScreenshotContext& c) {
        auto* home = static_cast<HomeScreen*>(shellOf(c)->screen(SelectedScreen::home));
        return home->tokenRowCount() > 0;
    }));
    // tokens, pin-dialog, certificates, sign, verify, verify-result and
    // consent-dialog come with their screens.
    entries.push_back(screen(QStringLiteral("logs"), QStringLiteral("logs")));
    entries.push_back({QStringLiteral("exit-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           const AppStrings s = AppStrings::of();
                           return new ConfirmDialog(&c.window, s.confirmExitTitle(), s.confirmExitMessage(),
                                                    s.confirmExitNo(), s.confirmExitYes());
                       }});
    entries.push_back({QStringLiteral("logs-delete-dialog"), [](ScreenshotContext& c) -> QWidget* {
                           const AppStrings s = AppStrings::of();
                           return new ConfirmDialog(&c.window, s.logsClearConfirmTitle(), s.logsClearConfirmBody(),
                                                    s.commonCancel(), s.logsDelete(), ConfirmDialog::Emphasis::danger);
                       }});
    return entries;
}

}  // namespace korvessa::test
