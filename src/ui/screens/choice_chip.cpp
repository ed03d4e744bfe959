/*
 * Builds a checkable pill button in one of two forms. With no description it shows the code as the
 * button's own text. Otherwise it lays out two stacked labels inside the button: the bold code
 * above a smaller description. setDescription later updates that lower label, if there is one, and
 * sets the accessible description in either form.
 */
#include "ui/screens/choice_chip.h"

#include <QVBoxLayout>

#include "ui/components/plain_label.h"
#include "ui/theme/app_theme.h"

namespace korvessa {

ChoiceChip::ChoiceChip(const QString& code, const QString& description, QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    setAccessibleName(code);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 12px;"
                                 " padding: 6px 14px; font-weight: 700; }"
                                 "QPushButton:checked { background: %3; border: 1px solid %4; color: #FFFFFF; }"
                                 "QPushButton:focus { border: 2px solid %5; }"
                                 "QPushButton:disabled { color: rgba(205, 214, 244, 0.35); }")
                      .arg(AppTheme::kRaised.name(), AppTheme::kOutline.name(),
                           AppTheme::rgba(AppTheme::kPrimary, 0.35), AppTheme::kPrimary.name(),
                           AppTheme::kSecondary.name()));
    // The test is isNull, not isEmpty: the default {} argument is null, so an empty string passed
    // in on purpose still takes the two-label path, with an empty second line.
    if (description.isNull()) {
        setText(code);
        return;
    }
    // Two lines of different sizes: labels inside the button, which still
    // takes the clicks and the focus.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(0);
    m_code = new PlainLabel(code, this);
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: 700; background: transparent;"));
    m_description = new PlainLabel(description, this);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setStyleSheet(QStringLiteral("font-size: 9pt; font-weight: 400; background: transparent;"));
    for (QLabel* l : {m_code, m_description}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(l);
    }
    // Only the two-label form gets these minimums; the text-only form returns earlier and sizes
    // itself from its text and the style sheet padding.
    setMinimumHeight(52);
    setMinimumWidth(96);
}

void ChoiceChip::setDescription(const QString& description) {
    // A chip built without a description has no lower label, so only its accessible description
    // changes.
    if (m_description) m_description->setText(description);
    setAccessibleDescription(description);
}

}  // namespace korvessa
