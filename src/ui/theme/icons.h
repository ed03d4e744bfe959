#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

#include "ui/theme/app_theme.h"

namespace korvessa::Icons {

// A Material Symbols glyph shipped in assets/icons ("home", "home_fill"),
// tinted with `colour` and drawn sharp at any size. An unknown name gives an
// empty icon.
QIcon get(const QString& name, const QColor& colour = AppTheme::kOnSurface);

// A two-state glyph for checkable buttons: `offName` in `offColour` while
// unchecked, `onName` in `onColour` while checked (the rail's outlined and
// filled icons).
QIcon toggle(const QString& offName, const QColor& offColour, const QString& onName, const QColor& onColour);

// The application's logo at the PNG sizes generated at build time.
QIcon logo();

}  // namespace korvessa::Icons
