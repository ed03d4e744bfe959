/*
 * Shows a modal Allow/Deny question for one web origin and sends the answer back to an
 * OriginConsent. OriginConsentPresenter listens to the consent object's ask and withdraw signals.
 * Each ask raises the main window and opens a self-deleting OriginConsentDialog, and the dialog's
 * finished result becomes the answer for that origin. A withdraw closes the matching open dialog
 * without answering. The presenter marks the consent object available while it exists, and
 * unavailable again when it is destroyed.
 */
#include "ui/dialogs/origin_consent_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/origin_consent.h"
#include "ui/components/app_logo.h"
#include "ui/components/plain_label.h"
#include "ui/strings/app_strings.h"

namespace korvessa {

OriginConsentDialog::OriginConsentDialog(QWidget* parent, const QString& origin)
    : QDialog(parent), m_origin(origin) {
    const AppStrings s = AppStrings::of();
    setWindowTitle(s.consentTitle());
    setModal(true);
    setMinimumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new AppLogo(28, this));
    auto* heading = new PlainLabel(s.consentTitle(), this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    titleRow->addWidget(heading, 1);
    column->addLayout(titleRow);
    // The origin is whatever the page sent: plain text, never markup.
    m_message = new PlainLabel(s.consentMessage(origin), this);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    auto* hint = new PlainLabel(s.consentHint(), this);
    hint->setWordWrap(true);
    hint->setProperty("muted", true);
    column->addWidget(hint);

    // Deny is created first and made the default, and Allow has auto-default turned off. This way
    // Enter answers Deny even while Allow has keyboard focus.
    m_deny = new QPushButton(s.consentDeny(), this);
    m_allow = new QPushButton(s.consentAllow(), this);
    m_allow->setProperty("variant", "filled");
    m_allow->setAutoDefault(false);
    m_deny->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_allow);
    column->addLayout(buttons);
    connect(m_deny, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_allow, &QPushButton::clicked, this, &QDialog::accept);
    m_deny->setFocus();
}

// The presenter is parented to the window, so it is destroyed with it. Availability is switched on
// only after both signals are connected, so no question can arrive unheard.
OriginConsentPresenter::OriginConsentPresenter(OriginConsent* consent, QWidget* window)
    : QObject(window), m_consent(consent), m_window(window) {
    connect(consent, &OriginConsent::askRequested, this, &OriginConsentPresenter::_ask);
    connect(consent, &OriginConsent::askWithdrawn, this, &OriginConsentPresenter::_withdraw);
    consent->setAvailable(true);
}

OriginConsentPresenter::~OriginConsentPresenter() {
    // m_consent is a QPointer, so this is skipped if the consent object has already been
    // destroyed.
    if (m_consent) m_consent->setAvailable(false);
}

void OriginConsentPresenter::_ask(const QString& origin) {
    if (m_window) {
        // The question comes from a browser: the window may be hidden in the
        // tray or behind it.
        m_window->show();
        // Clears only the minimized bit and adds the active flag, keeping any maximized or
        // fullscreen state the window had.
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        m_window->raise();
        m_window->activateWindow();
    }
    // m_dialog tracks only the most recent dialog. A withdraw can close only that one, and
    // deleting on close keeps finished dialogs from piling up under the window.
    auto* dialog = new OriginConsentDialog(m_window, origin);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // The origin is captured by value, so the answer names the origin this dialog asked about even
    // if another question has arrived since.
    connect(dialog, &QDialog::finished, this, [this, origin](int result) {
        m_consent->answer(origin, result == QDialog::Accepted);
    });
    // open() shows the dialog window-modal and returns at once. The answer comes later through
    // finished, not from a blocking exec().
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

void OriginConsentPresenter::_withdraw(const QString& origin) {
    // Does nothing unless the withdrawn origin is the one the current dialog shows. An older or
    // already-answered question is left alone.
    if (!m_dialog || m_dialog->origin() != origin) return;
    OriginConsentDialog* dialog = m_dialog;
    m_dialog = nullptr;
    // Closed without an answer: the asker has already been told no.
    disconnect(dialog, &QDialog::finished, this, nullptr);
    dialog->reject();
}

}  // namespace korvessa
