#pragma once

#include <QLabel>

namespace korvessa {

// A label that never interprets its text: subjects, issuers, file names,
// server and log messages come from files anyone can write, and Qt renders
// <img> and <a> in an AutoText label.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr) : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
    }
    // For values the user may want to copy (paths, serials, log lines).
    PlainLabel& selectable() {
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return *this;
    }
};

}  // namespace korvessa
