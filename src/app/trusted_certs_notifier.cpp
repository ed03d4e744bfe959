/*
 * Loads the trusted CA certificate list on a worker and keeps it as the state, so later calls
 * answer from memory. Calls made while a read runs queue their callbacks, which all run after that
 * read's result, success or failure, has been applied.
 */
#include "app/trusted_certs_notifier.h"

namespace korvessa {

TrustedCertsNotifier::TrustedCertsNotifier(NotifierContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

void TrustedCertsNotifier::_setState(TrustedCertsState next) {
    m_state = std::move(next);
    emit stateChanged();
}

void TrustedCertsNotifier::load(std::function<void()> then) {
    // A non-empty list is final: the callback runs at once, synchronously, and nothing is read. An
    // empty list, including after a failure, starts a new read.
    if (!m_state.certificates.empty()) {
        if (then) then();
        return;
    }
    if (then) m_waiters.push_back(std::move(then));
    if (m_state.isLoading) return;  // the read under way answers this call too
    m_state.isLoading = true;
    m_state.error.reset();
    emit stateChanged();

    m_context.runner->runWorker(
        this,
        [context = m_context] {
            return callProvider<std::vector<CertificateInfo>>(
                context, [](ServiceSet& s) -> Result<std::vector<CertificateInfo>> {
                    // Without an anchors service the read succeeds with an empty list, so the next
                    // load reads again.
                    if (!s.anchors) return Success<std::vector<CertificateInfo>>{{}};
                    return Success<std::vector<CertificateInfo>>{s.anchors->certificates()};
                });
        },
        [this](Result<std::vector<CertificateInfo>> result) {
            TrustedCertsState next = m_state;
            next.isLoading = false;
            if (result.isFailure()) {
                const std::string message = result.exception().message();
                next.error = "Failed to load trusted certificates: " + message;
                _setState(std::move(next));
                m_context.addLog(LogLevel::error, "trust-store", "Failed to load trusted certificates", message);
            } else {
                next.certificates = result.value();
                const std::size_t count = next.certificates.size();
                _setState(std::move(next));
                m_context.addLog(LogLevel::info, "trust-store",
                                 "Loaded " + std::to_string(count) + " trusted CA certificate(s)");
            }
            // Moved out first so a callback that calls load again queues for the next read instead
            // of this pass.
            auto waiters = std::move(m_waiters);
            m_waiters.clear();
            for (auto& w : waiters) w();
        });
}

}  // namespace korvessa
