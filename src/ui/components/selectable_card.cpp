/*
 * Makes a QFrame behave as a button when it is interactive. A left press is taken so that the
 * release comes back to the card. A release inside the card, or Space, Return or Enter, emits
 * clicked. The card also takes the focus and shows a pointing cursor. Passive cards pass all input
 * on to QFrame. setFrame writes the card's whole style sheet from a Frame, scoped by object name,
 * with a shared focus border in the secondary colour.
 */
#include "ui/components/selectable_card.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/theme/app_theme.h"

namespace korvessa {

SelectableCard::SelectableCard(const QString& objectName, bool interactive, QWidget* parent)
    : QFrame(parent), m_interactive(interactive) {
    setObjectName(objectName);
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    if (interactive) setCursor(Qt::PointingHandCursor);
}

SelectableCard::Frame SelectableCard::listFrame(bool selected, const QColor& rest) {
    Frame f;
    // A selected card gets a primary tint at 0.08 and a 2 px primary border. Otherwise it shows
    // the surface colour with `rest` at 0.5 as a 1 px border.
    f.background = selected ? AppTheme::rgba(AppTheme::kPrimary, 0.08) : AppTheme::kSurface.name();
    f.borderWidth = selected ? 2 : 1;
    f.border = selected ? AppTheme::kPrimary.name() : AppTheme::rgba(rest, 0.5);
    return f;
}

void SelectableCard::setFrame(const Frame& frame, const QString& extraRules) {
    const QString name = objectName();
    // The QFrame#name selector limits the rules to this card, so frames nested inside keep their
    // own style, and extraRules follow. For example, width 1, not dashed and radius 16 give
    // "border: 1px solid …; border-radius: 16px".
    setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3px %4 %5; border-radius: %6px; }"
                                 "QFrame#%1:focus { border: 2px solid %7; }")
                      .arg(name, frame.background)
                      .arg(frame.borderWidth)
                      .arg(frame.dashed ? QStringLiteral("dashed") : QStringLiteral("solid"), frame.border)
                      .arg(frame.radius)
                      .arg(AppTheme::kSecondary.name()) +
                  extraRules);
}

void SelectableCard::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release comes back here wherever it happens.
    if (m_interactive && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void SelectableCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // As a button: the press and the release both on the card.
    if (m_interactive && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void SelectableCard::keyPressEvent(QKeyEvent* event) {
    // The key is consumed only when it triggers a click; every other key goes on to QFrame.
    if (m_interactive &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace korvessa
