#pragma once

#include "core/domain/models.h"
#include "ui/components/selectable_card.h"

class QLabel;
class QPushButton;

namespace korvessa {

class Badge;
class PlainLabel;

// One token of the tokens screen: holder or label, maker and model, the
// connection badge, serial, slot, type and state, and the login and logout
// buttons. A click (or Space on the focused card) selects it.
class TokenCard : public SelectableCard {
    Q_OBJECT
public:
    explicit TokenCard(QWidget* parent = nullptr);

    // `title` is the holder's name once the certificates are read; `busy`
    // while a login or logout runs (the buttons wait).
    void setToken(const TokenInfo& token, const QString& title, bool selected, bool busy);
    const TokenInfo& token() const { return m_token; }
    bool isSelected() const { return m_selected; }

    QPushButton* loginButton() const { return m_login; }
    QPushButton* logoutButton() const { return m_logout; }
    QString title() const;
    QString stateText() const;

    // Fades the card in over `durationMs` (the list's cards one after another).
    void animateEntry(int durationMs);

signals:
    void loginRequested();
    void logoutRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void _show();

    TokenInfo m_token;
    QString m_titleText;
    bool m_selected = false;
    bool m_busy = false;
    QLabel* m_icon;
    PlainLabel* m_title;
    PlainLabel* m_subtitle;
    Badge* m_status;
    PlainLabel* m_serialLabel;
    PlainLabel* m_serial;
    PlainLabel* m_slotLabel;
    PlainLabel* m_slot;
    PlainLabel* m_typeLabel;
    PlainLabel* m_type;
    PlainLabel* m_stateLabel;
    PlainLabel* m_state;
    QPushButton* m_login;
    QPushButton* m_logout;
};

}  // namespace korvessa
