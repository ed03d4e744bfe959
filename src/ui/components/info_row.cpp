/*
 * Builds a two-column row: a muted, fixed-width label aligned to the top, and a wrapping,
 * selectable value that takes the remaining width. The setters replace either text later.
 */
#include "ui/components/info_row.h"

#include <QHBoxLayout>

#include "ui/components/plain_label.h"

namespace korvessa {

InfoRow::InfoRow(const QString& label, const QString& value, bool monospace, QWidget* parent)
    : QWidget(parent), m_label(new PlainLabel(label, this)), m_value(new PlainLabel(value, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    // A fixed width of 160 px makes the values of stacked rows line up.
    m_label->setFixedWidth(160);
    m_label->setProperty("muted", true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_value->selectable();
    m_value->setWordWrap(true);
    m_value->setStyleSheet(QStringLiteral("font-weight: 500;"));
    if (monospace) m_value->setProperty("mono", true);
    row->addWidget(m_label);
    // Stretch 1 gives the value all the spare width, so a long value wraps instead of pushing the
    // label aside.
    row->addWidget(m_value, 1);
}

void InfoRow::setLabel(const QString& label) { m_label->setText(label); }
void InfoRow::setValue(const QString& value) { m_value->setText(value); }

}  // namespace korvessa
