/*
 * Keeps the certificate list and the selection for the UI, reading certificates on the token queue
 * and tying each result to the token's serial number at the time of the request. A job counter
 * lets only the newest read apply its result, while callbacks queued by every read run once that
 * newest read finishes. Token changes from TokenNotifier clear the list or the selection when
 * their card is gone or swapped.
 */
#include "app/certificate_notifier.h"

namespace korvessa {

// Identity is the pair of id and token id, so the same id on another token is a different
// certificate; false when nothing is selected.
bool CertificateState::isSelected(const CertificateInfo& certificate) const {
    return selectedCertificate && selectedCertificate->id == certificate.id &&
           selectedCertificate->tokenId == certificate.tokenId;
}

CertificateNotifier::CertificateNotifier(NotifierContext context, TokenNotifier* tokens, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_tokens(tokens) {
    // Without a token notifier no removal is ever detected: _stillThere then treats every card as
    // present.
    if (tokens) connect(tokens, &TokenNotifier::stateChanged, this, &CertificateNotifier::_onTokensChanged);
}

void CertificateNotifier::_setState(CertificateState next) {
    m_state = std::move(next);
    emit stateChanged();
}

std::string CertificateNotifier::_serialOf(const std::string& tokenId) const {
    if (!m_tokens) return {};
    const TokenInfo* t = m_tokens->state().find(tokenId);
    return t ? t->serialNumber : std::string();
}

// A token id that was read with serial "A" and now reports "B" counts as gone, so a swapped card
// is not mistaken for the old one.
bool CertificateNotifier::_stillThere(const std::string& tokenId, const std::string& serial) const {
    if (!m_tokens) return true;
    const TokenInfo* t = m_tokens->state().find(tokenId);
    return t && t->serialNumber == serial;
}

void CertificateNotifier::loadCertificates(std::string tokenId, std::function<void()> then) {
    // Callbacks pile up across superseded reads and all run after whichever read is newest
    // finishes.
    if (then) m_waiters.push_back(std::move(then));
    const std::uint64_t job = ++m_job;
    const std::string serial = _serialOf(tokenId);

    CertificateState next = m_state;
    next.isLoading = true;
    next.error.reset();
    _setState(std::move(next));
    m_context.addLog(LogLevel::info, "certificates", "Loading certificates from token", "tokenId=" + tokenId);

    m_context.runner->runToken(
        this,
        [context = m_context, tokenId] {
            return callProvider<std::vector<CertificateInfo>>(
                context, [&](ServiceSet& s) { return s.certificates->getCertificates(tokenId); });
        },
        [this, job, tokenId, serial](CertificateList result) {
            // A stale result returns before touching the waiters, which stay queued for the newest
            // job.
            if (job != m_job) return;  // a newer read was asked for
            auto waiters = std::move(m_waiters);
            // Cleared after the move so a waiter that starts another load queues onto a known
            // empty list.
            m_waiters.clear();
            CertificateState next = m_state;
            next.isLoading = false;
            if (!_stillThere(tokenId, serial)) {
                // The card went away (or was swapped) while it was read.
                _setState(std::move(next));
            } else if (result.isFailure()) {
                const std::string message = result.exception().message();
                next.error = message;
                _setState(std::move(next));
                m_context.addLog(LogLevel::error, "certificates", "Failed to load certificates", message);
            } else {
                const auto& list = result.value();
                next.certificates = list;
                next.error.reset();
                // Remembered so _onTokensChanged can clear this list when its card leaves.
                m_listTokenId = tokenId;
                m_listSerial = serial;
                // The selection of this card follows the fresh read: the same
                // certificate's new record, or none when it is gone.
                if (next.selectedCertificate && next.selectedCertificate->tokenId == tokenId) {
                    std::optional<CertificateInfo> fresh;
                    for (const auto& c : list)
                        if (c.id == next.selectedCertificate->id && c.tokenId == tokenId) fresh = c;
                    next.selectedCertificate = std::move(fresh);
                }
                _setState(std::move(next));
                std::string names;
                for (const auto& c : list) names += (names.empty() ? "" : "; ") + c.subjectCN();
                m_context.addLog(LogLevel::info, "certificates",
                                 "Loaded " + std::to_string(list.size()) + " certificate(s) from token",
                                 list.empty() ? std::nullopt : std::optional<std::string>(names));
            }
            for (auto& w : waiters) w();
        });
}

void CertificateNotifier::selectCertificate(const CertificateInfo& certificate) {
    // Recording the serial now lets a later token change drop the selection if this card is
    // removed or swapped.
    m_selectedSerial = _serialOf(certificate.tokenId);
    CertificateState next = m_state;
    next.selectedCertificate = certificate;
    _setState(std::move(next));
}

void CertificateNotifier::_onTokensChanged() {
    CertificateState next = m_state;
    bool changed = false;
    if (m_listTokenId && !_stillThere(*m_listTokenId, m_listSerial)) {
        m_listTokenId.reset();
        next.certificates.clear();
        next.error.reset();
        changed = true;
    }
    // The selection is checked apart from the list, since it may belong to a token other than the
    // listed one.
    if (next.selectedCertificate && !_stillThere(next.selectedCertificate->tokenId, m_selectedSerial)) {
        next.selectedCertificate.reset();
        changed = true;
    }
    if (changed) _setState(std::move(next));
}

}  // namespace korvessa
