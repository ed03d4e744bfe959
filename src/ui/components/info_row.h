#pragma once

#include <QWidget>

namespace korvessa {

class PlainLabel;

// "label      value": the label in a 160 px column, the value beside it,
// monospace for serial numbers, thumbprints and paths. The value can be
// selected for copying.
class InfoRow : public QWidget {
public:
    InfoRow(const QString& label, const QString& value, bool monospace = false, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    void setValue(const QString& value);

private:
    PlainLabel* m_label;
    PlainLabel* m_value;
};

}  // namespace korvessa
