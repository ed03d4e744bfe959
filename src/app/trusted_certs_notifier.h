#pragma once

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "app/notifier_context.h"
#include "core/domain/models.h"

namespace korvessa {

struct TrustedCertsState {
    bool isLoading = false;
    std::vector<CertificateInfo> certificates;
    std::optional<std::string> error;
};

// The packaged trusted CA certificates (the anchors of verification), read
// once per run on a worker; an empty list is read again at the next load.
class TrustedCertsNotifier : public QObject {
    Q_OBJECT
public:
    explicit TrustedCertsNotifier(NotifierContext context, QObject* parent = nullptr);

    const TrustedCertsState& state() const { return m_state; }
    void load(std::function<void()> then = {});

signals:
    void stateChanged();

private:
    void _setState(TrustedCertsState next);

    const NotifierContext m_context;
    TrustedCertsState m_state;
    std::vector<std::function<void()>> m_waiters;
};

}  // namespace korvessa
