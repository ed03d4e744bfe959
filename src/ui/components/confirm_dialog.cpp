#include "ui/components/confirm_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/components/plain_label.h"

namespace korvessa {

// Builds the two-button modal: a title heading, a wrapped message and a right-aligned button row
// with no first and yes second. Each button closes the dialog, no through reject and yes through
// accept. ask wraps construction and exec into one call that returns whether accept ended the
// dialog.
ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& message, const QString& noLabel,
                             const QString& yesLabel, Emphasis emphasis)
    : QDialog(parent), m_no(new QPushButton(noLabel, this)), m_yes(new QPushButton(yesLabel, this)) {
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    auto* heading = new PlainLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    auto* body = new PlainLabel(message, this);
    body->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_no->setProperty("variant", "text");
    m_yes->setProperty("variant", emphasis == Emphasis::danger ? "danger" : "filled");
    // Yes is the default button, so Enter answers yes unless another button has the focus.
    m_yes->setDefault(true);
    buttons->addWidget(m_no);
    buttons->addWidget(m_yes);
    column->addLayout(buttons);
    // Only the yes button calls accept; every other way of closing, Escape included, ends as a
    // rejection.
    connect(m_no, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_yes, &QPushButton::clicked, this, &QDialog::accept);
}

bool ConfirmDialog::ask(QWidget* parent, const QString& title, const QString& message, const QString& noLabel,
                        const QString& yesLabel, Emphasis emphasis) {
    // The dialog lives on the stack, so it is destroyed when ask returns.
    ConfirmDialog dialog(parent, title, message, noLabel, yesLabel, emphasis);
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace korvessa
