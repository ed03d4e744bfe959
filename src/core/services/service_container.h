#pragma once

#include <memory>
#include <mutex>

#include "core/services/service_set.h"
#include "core/services/settings_state.h"

namespace korvessa {

// The one owner of the long-lived services of a process (the window's, or
// the native-messaging host's). It hands out snapshots: services() gives the
// set built for the current settings, rebuilt at the first call after the
// settings changed. Rebuild rules: any change builds new mock providers; in
// native mode the PKCS#11 provider survives unless the module path changes,
// so logins survive unrelated changes; the module registry, the trust
// anchors and the verifier live as long as the container. Thread-safe.
class ServiceContainer {
public:
    ServiceContainer(std::shared_ptr<SettingsState> settings, ServiceOptions options);
    ~ServiceContainer();
    ServiceContainer(const ServiceContainer&) = delete;
    ServiceContainer& operator=(const ServiceContainer&) = delete;

    const std::shared_ptr<SettingsState>& settings() const { return m_settings; }
    ServiceSet services();

    // Logs out of and finalises every loaded module and forgets the PKCS#11
    // provider, so that the next use loads the module afresh. Errors are
    // swallowed.
    void hardResetPkcs11();
    // The end of the process: logs out and releases every module.
    void shutdown();

private:
    const std::shared_ptr<SettingsState> m_settings;
    const ServiceOptions m_options;
    std::mutex m_mutex;
    std::optional<ServiceSet> m_current;
    bool m_rebuild = false;
};

}  // namespace korvessa
