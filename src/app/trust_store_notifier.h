#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/notifier_context.h"
#include "core/domain/models.h"

namespace korvessa {

class TrustStoreService;

struct TrustStoreState {
    bool busy = false;
    std::optional<std::string> error;
    std::vector<TrustedCertificate> certificates;
    std::string storePath;
};

// What the trusted-certificates page needs of the trust store; the real
// service or, in tests, a script.
struct TrustStoreOperations {
    std::function<std::string()> storePath;
    std::function<std::vector<TrustedCertificate>()> listLocal;
    std::function<std::vector<TrustedCertificate>()> refresh;

    static TrustStoreOperations of(std::shared_ptr<const TrustStoreService> service);
};

// The state of the trusted-certificates page. open() shows what is on disk
// (read on a worker, no network) and then refreshes from the server;
// refresh() downloads on a worker and, when it succeeded, makes the
// verifier read its anchors again. A failed refresh keeps the list shown.
class TrustStoreNotifier : public QObject {
    Q_OBJECT
public:
    TrustStoreNotifier(NotifierContext context, TrustStoreOperations operations, QObject* parent = nullptr);

    const TrustStoreState& state() const { return m_state; }
    void open();
    void refresh();

signals:
    void stateChanged();

private:
    void _setState(TrustStoreState next);

    const NotifierContext m_context;
    const TrustStoreOperations m_operations;
    TrustStoreState m_state;
};

}  // namespace korvessa
