// Widget tests need a QApplication; without a display they use the offscreen
// platform (also during test discovery, which sets no environment).
#include <QApplication>

#include <gtest/gtest.h>

#include "ui/theme/app_theme.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    korvessa::AppTheme::apply(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
