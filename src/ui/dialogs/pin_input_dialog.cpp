/*
 * Asks for a token's user PIN in a modal dialog and hands it out as a SecureBuffer.
 * PinPolicy::forToken turns the token's PIN state and reported length limits into the dialog's
 * policy. The constructor then builds either a locked notice with only a Close button, or a
 * warning line plus a masked field, a show/hide toggle and Confirm. Confirm copies the field's
 * UTF-8 bytes into m_pin, zeroes the copies and accepts. takePin moves m_pin out once. Every way
 * out (confirm, reject, destruction) goes through _wipeField.
 */
#include "ui/dialogs/pin_input_dialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/components/app_logo.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/icons.h"

namespace korvessa {

// Maps each token PIN state to the matching policy state. The lengths start at the defaults of 4
// and 8. A reported minimum is raised to at least 1, so a token reporting 0 gives minLength 1.
PinPolicy PinPolicy::forToken(const TokenInfo& token) {
    PinPolicy p;
    switch (token.pinState) {
        case PinState::ok: p.state = State::ok; break;
        case PinState::countLow: p.state = State::countLow; break;
        case PinState::finalTry: p.state = State::finalTry; break;
        case PinState::locked: p.state = State::locked; break;
    }
    // The token's own limits when it reports them; the field cannot hold
    // more than a card would ever take.
    if (token.minPinLength) p.minLength = static_cast<int>(std::max<std::uint32_t>(1, *token.minPinLength));
    if (token.maxPinLength) p.maxLength = static_cast<int>(*token.maxPinLength);
    // Keeps the range non-empty. A token reporting max 4 with min 6 ends with maxLength 6, and one
    // reporting only max 2 ends with 4, the default minimum.
    p.maxLength = std::max(p.maxLength, p.minLength);
    return p;
}

PinInputDialog::PinInputDialog(QWidget* parent, const QString& title, const QString& subtitle, PinPolicy policy)
    : QDialog(parent), m_policy(policy) {
    const AppStrings s = AppStrings::of();
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new AppLogo(28, this));
    auto* heading = new PlainLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    titleRow->addWidget(heading, 1);
    column->addLayout(titleRow);

    auto* sub = new PlainLabel(subtitle, this);
    sub->setProperty("muted", true);
    sub->setWordWrap(true);
    column->addWidget(sub);

    m_state = new PlainLabel({}, this);
    m_state->setObjectName(QStringLiteral("pinState"));
    m_state->setWordWrap(true);
    m_state->hide();
    column->addWidget(m_state);

    m_cancel = new QPushButton(s.commonCancel(), this);
    m_cancel->setProperty("variant", "text");
    connect(m_cancel, &QPushButton::clicked, this, &PinInputDialog::reject);

    // This branch returns before the field, eye button and Confirm are created, so they stay null.
    // _confirm and _wipeField check m_field for that reason, and the only way out is Close, which
    // rejects.
    if (m_policy.state == PinPolicy::State::locked) {
        // Nothing to type: a wrong PIN can no longer be tried and the card
        // would refuse a right one.
        m_state->setText(s.pinLockedMessage());
        m_state->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(AppTheme::kError.name()));
        m_state->show();
        m_cancel->setText(s.commonClose());
        m_cancel->setDefault(true);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(m_cancel);
        column->addLayout(buttons);
        return;
    }

    if (m_policy.state == PinPolicy::State::countLow) {
        m_state->setText(s.pinTriesLow());
        m_state->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::kWarning.name()));
        m_state->show();
    } else if (m_policy.state == PinPolicy::State::finalTry) {
        m_state->setText(s.pinFinalTry());
        m_state->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(AppTheme::kError.name()));
        m_state->show();
    }

    auto* label = new PlainLabel(s.pinLabel(), this);
    column->addWidget(label);
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    // Guards the field's length limit so it is never below 1.
    m_field->setMaxLength(std::max(1, m_policy.maxLength));
    m_field->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    m_field->setAccessibleName(s.pinLabel());
    label->setBuddy(m_field);
    fieldRow->addWidget(m_field, 1);
    m_eye = new QToolButton(this);
    m_eye->setProperty("iconButton", true);
    // With TabFocus the eye button is reached by Tab but does not take focus on a click. Clicking
    // it leaves the cursor in the PIN field.
    m_eye->setFocusPolicy(Qt::TabFocus);
    m_eye->setIconSize(QSize(20, 20));
    fieldRow->addWidget(m_eye);
    column->addLayout(fieldRow);
    connect(m_eye, &QToolButton::clicked, this, &PinInputDialog::_toggleHidden);
    // Starting from false and toggling once puts the field in Password mode. The icon and labels
    // then also match the hidden state and offer "show".
    m_hidden = false;
    _toggleHidden();

    m_confirm = new QPushButton(s.confirmButton(), this);
    m_confirm->setProperty("variant", "filled");
    m_confirm->setDefault(true);  // Enter in the field
    // With auto-default off, Cancel does not become the default when it has focus, so Enter still
    // goes to Confirm.
    m_cancel->setAutoDefault(false);
    connect(m_confirm, &QPushButton::clicked, this, &PinInputDialog::_confirm);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);
    setTabOrder(m_field, m_eye);
    setTabOrder(m_eye, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    m_field->setFocus();
}

// Wipes any text still in the field when the dialog goes away without confirming, e.g. when ask()
// returns.
PinInputDialog::~PinInputDialog() { _wipeField(); }

std::optional<SecureBuffer> PinInputDialog::ask(QWidget* parent, const QString& title, const QString& subtitle,
                                                PinPolicy policy) {
    PinInputDialog dialog(parent, title, subtitle, policy);
    // Any result other than Accepted gives nullopt. This includes the locked case, which can only
    // be closed.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.takePin();
}

std::optional<SecureBuffer> PinInputDialog::takePin() {
    // The PIN is moved out and the member reset, so a second call returns nullopt.
    std::optional<SecureBuffer> pin = std::move(m_pin);
    m_pin.reset();
    return pin;
}

void PinInputDialog::_toggleHidden() {
    m_hidden = !m_hidden;
    const AppStrings s = AppStrings::of();
    m_field->setEchoMode(m_hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(Icons::get(m_hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility")));
    // The button names what it does next.
    m_eye->setAccessibleName(m_hidden ? s.showPin() : s.hidePin());
    m_eye->setToolTip(m_hidden ? s.showPin() : s.hidePin());
}

void PinInputDialog::_confirm() {
    // A PIN shorter than the policy minimum is ignored and the dialog stays open. With minLength
    // 4, "123" does nothing. The length is counted in QString units, not UTF-8 bytes.
    if (!m_field || m_field->text().size() < m_policy.minLength) return;
    QByteArray utf8 = m_field->text().toUtf8();
    // The buffer is built from the explicit byte count of the UTF-8 copy, so no terminator is
    // relied on.
    m_pin.emplace(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    // Zeroes the temporary UTF-8 copy once its bytes are in the SecureBuffer, before the
    // QByteArray is released.
    std::fill(utf8.begin(), utf8.end(), '\0');
    _wipeField();
    accept();
}

void PinInputDialog::reject() {
    // Escape, Cancel and Close all reach this override, so the field is wiped on each of them
    // before the dialog closes.
    _wipeField();
    QDialog::reject();
}

void PinInputDialog::_wipeField() {
    if (!m_field) return;
    // text() shares the field's own buffer: overwrite it in place before the
    // field lets it go. (Qt may still hold the typed characters in the
    // field's undo history, which no API reaches; it is dropped with the
    // text.)
    const QString text = m_field->text();
    if (!text.isEmpty()) {
        auto* chars = const_cast<QChar*>(text.constData());
        std::fill(chars, chars + text.size(), QChar(u'\0'));
    }
    // The characters are zeroed first, and only then is the field's text replaced with an empty
    // string.
    m_field->setText(QString());
}

}  // namespace korvessa
