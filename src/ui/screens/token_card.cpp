/*
 * Shows one token as a selectable card with login and logout buttons. The constructor builds the
 * layout once; setToken stores the token, title and flags; and _show fills every text, the icon,
 * the badge, the button states and the frame from those stored members. Storing them lets a
 * language change rerun _show without fresh data. Button clicks leave only as signals, so the card
 * never acts on the token itself.
 */
#include "ui/screens/token_card.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/components/badge.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

TokenCard::TokenCard(QWidget* parent)
    : SelectableCard(QStringLiteral("tokenCard"), true, parent),
      m_icon(new QLabel(this)),
      m_title(new PlainLabel({}, this)),
      m_subtitle(new PlainLabel({}, this)),
      m_status(new Badge({}, AppTheme::kSuccess, this)),
      m_serialLabel(new PlainLabel({}, this)),
      m_serial(new PlainLabel({}, this)),
      m_slotLabel(new PlainLabel({}, this)),
      m_slot(new PlainLabel({}, this)),
      m_typeLabel(new PlainLabel({}, this)),
      m_type(new PlainLabel({}, this)),
      m_stateLabel(new PlainLabel({}, this)),
      m_state(new PlainLabel({}, this)),
      m_login(new QPushButton(this)),
      m_logout(new QPushButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_icon->setFixedSize(44, 44);
    m_icon->setAlignment(Qt::AlignCenter);
    top->addWidget(m_icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_title->setStyleSheet(QStringLiteral("font-size: 13pt; font-weight: 600;"));
    m_subtitle->setProperty("muted", true);
    names->addWidget(m_title);
    names->addWidget(m_subtitle);
    top->addLayout(names, 1);
    top->addWidget(m_status, 0, Qt::AlignTop);
    column->addLayout(top);

    // The "strip" property lets the stylesheet style the details box.
    auto* details = new QFrame(this);
    details->setProperty("strip", true);
    auto* grid = new QGridLayout(details);
    grid->setContentsMargins(12, 10, 12, 10);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // A minimum label width aligns the values, and column 1 takes the spare width.
    grid->setColumnMinimumWidth(0, 100);
    int row = 0;
    // Each value is monospaced and made selectable, so a serial can be copied.
    for (auto [label, value] : {std::pair{m_serialLabel, m_serial}, std::pair{m_slotLabel, m_slot},
                                std::pair{m_typeLabel, m_type}, std::pair{m_stateLabel, m_state}}) {
        label->setProperty("muted", true);
        value->setProperty("mono", true);
        value->selectable();
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    column->addWidget(details);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The login button is filled with the success colour, faded when disabled, and given a
    // secondary-coloured border when focused. %1 is used for both the fill and the border.
    m_login->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %1; color: #FFFFFF;"
                                          " font-weight: 600; }"
                                          "QPushButton:disabled { background: %2; border-color: transparent;"
                                          " color: rgba(255, 255, 255, 0.45); }"
                                          "QPushButton:focus { border: 2px solid %3; }")
                               .arg(AppTheme::kSuccess.name(), AppTheme::rgba(AppTheme::kSuccess, 0.3),
                                    AppTheme::kSecondary.name()));
    m_login->setIcon(Icons::get(QStringLiteral("login"), Qt::white));
    buttons->addWidget(m_login, 1);
    buttons->addWidget(m_logout, 1);
    column->addLayout(buttons);
    // The owner handles login and logout; the card only forwards clicks.
    connect(m_login, &QPushButton::clicked, this, &TokenCard::loginRequested);
    connect(m_logout, &QPushButton::clicked, this, &TokenCard::logoutRequested);
}

// Until this is first called, _show has only a default-constructed TokenInfo to display.
void TokenCard::setToken(const TokenInfo& token, const QString& title, bool selected, bool busy) {
    m_token = token;
    m_titleText = title;
    m_selected = selected;
    m_busy = busy;
    _show();
}

QString TokenCard::title() const { return m_title->text(); }
QString TokenCard::stateText() const { return m_state->text(); }

// present covers tokenPresent and tokenReady, and loggedIn covers only tokenReady. tokenPresent
// (not busy) enables login only; tokenReady enables logout only; empty or error disables both;
// busy disables both.
void TokenCard::_show() {
    const AppStrings s = AppStrings::of();
    const bool present =
        m_token.state == TokenSlotState::tokenPresent || m_token.state == TokenSlotState::tokenReady;
    const bool loggedIn = m_token.state == TokenSlotState::tokenReady;

    m_title->setText(m_titleText);
    m_subtitle->setText(QString::fromStdString(m_token.manufacturer) + QStringLiteral(" • ") +
                        QString::fromStdString(m_token.model));
    const QColor iconColour = present ? AppTheme::kSuccess : AppTheme::kMuted;
    // Passing devicePixelRatioF makes the 26-pixel icon render sharply on high-DPI screens.
    m_icon->setPixmap(Icons::get(m_token.isHardware ? QStringLiteral("usb") : QStringLiteral("code"), iconColour)
                          .pixmap(QSize(26, 26), devicePixelRatioF()));
    m_icon->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 12px;").arg(AppTheme::rgba(iconColour, 0.15)));
    m_status->setText(QStringLiteral("● ") + (present ? s.commonConnected() : s.commonDisconnected()));
    m_status->setColour(present ? AppTheme::kSuccess : AppTheme::kError);

    m_serialLabel->setText(s.serialNumber());
    m_serial->setText(QString::fromStdString(m_token.serialNumber));
    m_slotLabel->setText(s.slotIndex());
    m_slot->setText(QString::number(m_token.slotIndex));
    m_typeLabel->setText(s.tokenTypeLabel());
    m_type->setText(m_token.isHardware ? s.hardwareToken() : s.softwareToken());
    m_stateLabel->setText(s.stateLabelShort());
    // Each of the four slot states has its own text.
    switch (m_token.state) {
        case TokenSlotState::empty: m_state->setText(s.stateEmpty()); break;
        case TokenSlotState::tokenPresent: m_state->setText(s.stateTokenPresent()); break;
        case TokenSlotState::tokenReady: m_state->setText(s.stateTokenReady()); break;
        case TokenSlotState::error: m_state->setText(s.commonError()); break;
    }

    m_login->setText(s.tokenLogin());
    m_logout->setText(s.tokenLogout());
    m_login->setEnabled(present && !loggedIn && !m_busy);
    m_logout->setEnabled(loggedIn && !m_busy);

    // A present token gets the success accent, the rest the outline colour; `m_selected` is passed
    // along with it.
    setFrame(listFrame(m_selected, present ? AppTheme::kSuccess : AppTheme::kOutline));
    setAccessibleName(m_titleText);
}

// The card is fully transparent from this call until the animation starts moving. The animation
// deletes itself when stopped, and the effect is owned by the widget.
void TokenCard::animateEntry(int durationMs) {
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(durationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    // The effect goes once the card is in: it would soften the text.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Rebuilds every text in the new language from the stored token.
void TokenCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) _show();
    SelectableCard::changeEvent(event);
}

}  // namespace korvessa
