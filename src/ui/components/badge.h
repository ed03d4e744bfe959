#pragma once

#include <QColor>

#include "ui/components/plain_label.h"

namespace korvessa {

// A small rounded tag in one colour ("Connected", "ERROR", "CA").
class Badge : public PlainLabel {
public:
    Badge(const QString& text, const QColor& colour, QWidget* parent = nullptr);
    void setColour(const QColor& colour);
};

}  // namespace korvessa
