/*
 * Styles a PlainLabel as a fixed-size, centred tag whose background, border and text all come from
 * one colour.
 */
#include "ui/components/badge.h"

#include "ui/theme/app_theme.h"

namespace korvessa {

Badge::Badge(const QString& text, const QColor& colour, QWidget* parent) : PlainLabel(text, parent) {
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setColour(colour);
}

void Badge::setColour(const QColor& colour) {
    // The fill uses AppTheme::rgba with 0.15, the border with 0.4, and the text the colour's full
    // name. Each call replaces the whole style sheet.
    setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; color: %3; border-radius: 8px;"
                                 " padding: 2px 8px; font-size: 8pt; font-weight: 700;")
                      .arg(AppTheme::rgba(colour, 0.15), AppTheme::rgba(colour, 0.4), colour.name()));
}

}  // namespace korvessa
