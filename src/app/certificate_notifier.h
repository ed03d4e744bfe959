#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/notifier_context.h"
#include "app/token_notifier.h"
#include "core/domain/models.h"

namespace korvessa {

struct CertificateState {
    bool isLoading = false;
    std::vector<CertificateInfo> certificates;
    std::optional<CertificateInfo> selectedCertificate;
    std::optional<std::string> error;

    // By token and certificate id together: certificates of different
    // tokens often share the id "01".
    bool isSelected(const CertificateInfo& certificate) const;
};

// The certificates read from one token and the certificate the user picked.
//
// Each read carries a job number and only the newest read's result is
// applied, and only while its token still holds the card it was read from.
// The list and the selection remember the card (token id and serial
// number): when that token disappears or another card sits in its slot,
// they are cleared, so nobody signs with a certificate of a card that is no
// longer there.
class CertificateNotifier : public QObject {
    Q_OBJECT
public:
    // `tokens` is followed for removed and replaced cards; it must outlive
    // this notifier or be its parent's sibling with the same owner.
    CertificateNotifier(NotifierContext context, TokenNotifier* tokens, QObject* parent = nullptr);

    const CertificateState& state() const { return m_state; }

    // `then` runs once the newest read has been applied.
    void loadCertificates(std::string tokenId, std::function<void()> then = {});
    void selectCertificate(const CertificateInfo& certificate);

signals:
    void stateChanged();

private:
    using CertificateList = Result<std::vector<CertificateInfo>>;

    void _onTokensChanged();
    void _setState(CertificateState next);
    std::string _serialOf(const std::string& tokenId) const;
    bool _stillThere(const std::string& tokenId, const std::string& serial) const;

    const NotifierContext m_context;
    QPointer<TokenNotifier> m_tokens;
    CertificateState m_state;
    std::uint64_t m_job = 0;
    std::vector<std::function<void()>> m_waiters;
    // The card the list was read from, and the card of the selection.
    std::optional<std::string> m_listTokenId;
    std::string m_listSerial;
    std::string m_selectedSerial;
};

}  // namespace korvessa
