#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace korvessa {

// The one theme of the window: dark, violet accent. Screens never pick colours
// of their own beyond these roles; they set the widget properties the style
// sheet knows ("variant", "card", "role") instead.
namespace AppTheme {

inline const QColor kPrimary{0x6C, 0x5C, 0xE7};
inline const QColor kSecondary{0x00, 0xCE, 0xC9};
inline const QColor kError{0xE1, 0x70, 0x55};
inline const QColor kSurface{0x1E, 0x1E, 0x2E};
inline const QColor kOnSurface{0xCD, 0xD6, 0xF4};
inline const QColor kRaised{0x26, 0x26, 0x37};
inline const QColor kOutline{0x45, 0x47, 0x5A};
inline const QColor kBackground{0x12, 0x12, 0x12};
inline const QColor kWindow{0x11, 0x11, 0x1B};
inline const QColor kSuccess{0x00, 0xB8, 0x94};
inline const QColor kWarning{0xFD, 0xAA, 0x5E};
inline const QColor kMuted{0xCD, 0xD6, 0xF4, 0x99};

QPalette darkPalette();
// The style sheet, from the resource ":/theme/app_theme.qss".
QString styleSheet();
// Palette, style sheet and the Fusion style (the platform styles ignore part
// of a dark palette).
void apply(QApplication& app);

// "rgba(r, g, b, a)" for style sheets, `alpha` in 0..1.
QString rgba(const QColor& colour, double alpha);

}  // namespace AppTheme
}  // namespace korvessa
