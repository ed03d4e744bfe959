#pragma once

#include <QPushButton>

class QLabel;

namespace korvessa {

// A single-choice chip of the sign and verify forms: a checkable button with
// a bold code and, optionally, a short description under it. Chips of one
// question share a QButtonGroup.
class ChoiceChip : public QPushButton {
public:
    explicit ChoiceChip(const QString& code, const QString& description = {}, QWidget* parent = nullptr);
    void setDescription(const QString& description);

private:
    QLabel* m_code = nullptr;
    QLabel* m_description = nullptr;
};

}  // namespace korvessa
