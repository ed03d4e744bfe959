#pragma once

#include <QDialog>
#include <QPointer>

#include "app/origin_consent.h"

class QPushButton;

namespace korvessa {


class PlainLabel;

// "<origin> wants to use your signature card": Allow or Deny. Deny is the
// default button and what Escape or closing the window answers.
class OriginConsentDialog : public QDialog {
    Q_OBJECT
public:
    OriginConsentDialog(QWidget* parent, const QString& origin);

    const QString& origin() const { return m_origin; }
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* denyButton() const { return m_deny; }
    PlainLabel* message() const { return m_message; }

private:
    const QString m_origin;
    PlainLabel* m_message;
    QPushButton* m_allow;
    QPushButton* m_deny;
};

// Shows the bridge's questions over `window`: each one brings the window to
// the front and opens the dialog; the answer goes back to `consent`. A
// question withdrawn (timed out, shutting down) closes its dialog.
class OriginConsentPresenter : public QObject {
    Q_OBJECT
public:
    OriginConsentPresenter(OriginConsent* consent, QWidget* window);
    ~OriginConsentPresenter() override;

    OriginConsentDialog* dialog() const { return m_dialog; }

private:
    void _ask(const QString& origin);
    void _withdraw(const QString& origin);

    QPointer<OriginConsent> m_consent;
    QPointer<QWidget> m_window;
    QPointer<OriginConsentDialog> m_dialog;
};

}  // namespace korvessa
