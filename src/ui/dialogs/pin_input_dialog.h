#pragma once

#include <QDialog>

#include <optional>

#include "core/base/secure_buffer.h"
#include "core/domain/models.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace korvessa {

class PlainLabel;

// What the token tells about its user PIN: the length it takes and how many
// tries are left.
struct PinPolicy {
    enum class State { ok, countLow, finalTry, locked };
    static constexpr int kDefaultMinLength = 4;
    static constexpr int kDefaultMaxLength = 8;

    int minLength = kDefaultMinLength;
    int maxLength = kDefaultMaxLength;
    State state = State::ok;

    // From the token's flags and, when it reports them, its
    // ulMinPinLen/ulMaxPinLen.
    static PinPolicy forToken(const TokenInfo& token);
};

// The modal PIN entry of the tokens and sign screens. Enter or Confirm
// closes it with the PIN once it is long enough; Escape or Cancel with
// nothing. The PIN leaves the field as a SecureBuffer and the field is
// emptied at once. A locked PIN shows no field at all, only what to do.
class PinInputDialog : public QDialog {
    Q_OBJECT
public:
    PinInputDialog(QWidget* parent, const QString& title, const QString& subtitle, PinPolicy policy = {});
    ~PinInputDialog() override;

    // Runs the dialog; the PIN, or nullopt when cancelled (or locked).
    static std::optional<SecureBuffer> ask(QWidget* parent, const QString& title, const QString& subtitle,
                                           PinPolicy policy = {});

    // The PIN typed, once (after Accepted).
    std::optional<SecureBuffer> takePin();

    QLineEdit* field() const { return m_field; }
    QToolButton* eyeButton() const { return m_eye; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    PlainLabel* stateLabel() const { return m_state; }
    const PinPolicy& policy() const { return m_policy; }

protected:
    void reject() override;

private:
    void _confirm();
    void _toggleHidden();
    void _wipeField();

    const PinPolicy m_policy;
    QLineEdit* m_field = nullptr;
    QToolButton* m_eye = nullptr;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    PlainLabel* m_state = nullptr;
    bool m_hidden = true;
    std::optional<SecureBuffer> m_pin;
};

}  // namespace korvessa
