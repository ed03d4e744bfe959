#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "support/app_harness.h"

namespace korvessa {
class MainWindow;
}

namespace korvessa::test {

// What an entry gets to build its picture: the application behind it (mock
// providers, private settings and log) and the window, already showing the
// shell. An entry either picks a screen of the window or builds a dialog of
// its own, and tells when its picture is ready.
struct ScreenshotContext {
    AppHarness& app;
    MainWindow& window;
    // Selects the screen `screenId` ("home", "logs", ...) in the window.
    std::function<void(const QString& screenId)> showScreen;
};

struct ScreenshotEntry {
    // DIR/<language>-<name>.png
    QString name;
    // Prepares the picture and returns the widget to grab (the window, or a
    // dialog the entry made; a dialog is deleted after the grab).
    std::function<QWidget*(ScreenshotContext&)> prepare;
    // True once the picture is worth taking (data loaded); checked for up to
    // five seconds.
    std::function<bool(ScreenshotContext&)> ready = [](ScreenshotContext&) { return true; };
    // Then at least this long, for animations to finish.
    int settleMs = 150;
};

// Every screen and dialog of the window, in order. A new screen or dialog
// adds its entry in screenshot_entries.cpp.
std::vector<ScreenshotEntry> screenshotEntries();

}  // namespace korvessa::test
