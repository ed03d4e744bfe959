#include "app/trust_store_notifier.h"

#include "core/trust/trust_store_service.h"

namespace korvessa {
namespace {

// A job's outcome: the list or the error text (nothing throws across threads).
struct ListOutcome {
    std::vector<TrustedCertificate> list;
    std::optional<std::string> error;
};

ListOutcome attempt(const std::function<std::vector<TrustedCertificate>()>& job) {
    try {
        return {job(), std::nullopt};
    } catch (const std::exception& e) {
        return {{}, std::string(e.what())};
    } catch (...) {
        return {{}, std::string("Unexpected error")};
    }
}

}  // namespace

TrustStoreOperations TrustStoreOperations::of(std::shared_ptr<const TrustStoreService> service) {
    TrustStoreOperations o;
    o.storePath = [service] { return service->storePath(); };
    o.listLocal = [service] { return service->listLocal(); };
    o.refresh = [service] { return service->refresh(); };
    return o;
}

TrustStoreNotifier::TrustStoreNotifier(NotifierContext context, TrustStoreOperations operations, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_operations(std::move(operations)) {}

void TrustStoreNotifier::_setState(TrustStoreState next) {
    m_state = std::move(next);
    emit stateChanged();
}

void TrustStoreNotifier::open() {
    // Changed in place: GCC 12 warns about copying a state with an error
    // that is then reset (a false "maybe uninitialized").
    m_state.storePath = m_operations.storePath ? m_operations.storePath() : std::string();
    m_state.busy = true;
    m_state.error.reset();
    emit stateChanged();
    m_context.runner->runWorker(
        this, [list = m_operations.listLocal] { return attempt(list); },
        [this](ListOutcome outcome) {
            // What is on disk shows at once, unless a refresh got there first.
            if (!outcome.error && m_state.certificates.empty()) {
                TrustStoreState next = m_state;
                next.certificates = std::move(outcome.list);
                _setState(std::move(next));
            }
            refresh();
        });
}

void TrustStoreNotifier::refresh() {
    m_state.busy = true;
    m_state.error.reset();
    emit stateChanged();
    m_context.runner->runWorker(
        this,
        [refresh = m_operations.refresh, context = m_context] {
            ListOutcome outcome = attempt(refresh);
            // The verifier trusts the new list from its next verification on.
            if (!outcome.error && context.services) {
                try {
                    if (auto services = context.services(); services && services->anchors) services->anchors->reload();
                } catch (...) {
                    // The list is on disk; the verifier reads it at the next start.
                }
            }
            return outcome;
        },
        [this](ListOutcome outcome) {
            TrustStoreState next = m_state;
            next.busy = false;
            if (outcome.error) {
                next.error = *outcome.error;
                m_context.addLog(LogLevel::error, "trust-store", "Trusted certificate refresh failed", *outcome.error);
            } else {
                next.certificates = std::move(outcome.list);
                m_context.addLog(LogLevel::info, "trust-store",
                                 "Downloaded trusted certificate list: " + std::to_string(next.certificates.size()) +
                                     " certificate(s)");
            }
            _setState(std::move(next));
        });
}

}  // namespace korvessa
