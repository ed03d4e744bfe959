#pragma once

#include "ui/components/plain_label.h"

namespace korvessa {

// A small upper-case caption above a group of cards (the text comes in
// upper case already).
class SectionHeader : public PlainLabel {
public:
    explicit SectionHeader(const QString& text = {}, QWidget* parent = nullptr) : PlainLabel(text, parent) {
        setObjectName(QStringLiteral("sectionHeader"));
        setContentsMargins(0, 0, 0, 12);
    }
};

}  // namespace korvessa
