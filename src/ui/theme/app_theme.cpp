/*
 * Builds the dark theme from the AppTheme colour constants: a palette that maps each role to a
 * constant, a style sheet read from resources, and apply(). apply() sets the Fusion style, then
 * the palette, then the sheet on the application. rgba() formats a colour as style-sheet text.
 */
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

namespace korvessa::AppTheme {

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, kWindow);
    p.setColor(QPalette::WindowText, kOnSurface);
    p.setColor(QPalette::Base, kRaised);
    p.setColor(QPalette::AlternateBase, kSurface);
    p.setColor(QPalette::ToolTipBase, kRaised);
    p.setColor(QPalette::ToolTipText, kOnSurface);
    p.setColor(QPalette::PlaceholderText, kMuted);
    p.setColor(QPalette::Text, kOnSurface);
    p.setColor(QPalette::Button, kRaised);
    p.setColor(QPalette::ButtonText, kOnSurface);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, kPrimary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, kSecondary);
    p.setColor(QPalette::Mid, kOutline);
    p.setColor(QPalette::Dark, kBackground);
    p.setColor(QPalette::Shadow, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Disabled text keeps kOnSurface's RGB at alpha 0x66, dimmer than kMuted's 0x99.
        p.setColor(QPalette::Disabled, role, QColor(0xCD, 0xD6, 0xF4, 0x66));
    }
    return p;
}

QString styleSheet() {
    QFile file(QStringLiteral(":/theme/app_theme.qss"));
    // An unreadable resource gives an empty sheet, so apply() then sets an empty sheet on the
    // application and does not fail.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

void apply(QApplication& app) {
    // If Fusion cannot be created, the current style stays and only the palette and the sheet
    // change.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(darkPalette());
    app.setStyleSheet(styleSheet());
}

// For example, kPrimary with alpha 0.5 gives "rgba(108, 92, 231, 0.500)": the alpha is always
// written with three decimals.
QString rgba(const QColor& colour, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(alpha, 'f', 3));
}

}  // namespace korvessa::AppTheme
