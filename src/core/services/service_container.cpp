/*
 * Keeps the current ServiceSet behind a mutex and rebuilds it through buildServices, passing the
 * previous set as the parts to keep, when the settings differ or a reset has flagged it.
 */
#include "core/services/service_container.h"

namespace korvessa {

ServiceContainer::ServiceContainer(std::shared_ptr<SettingsState> settings, ServiceOptions options)
    : m_settings(std::move(settings)), m_options(std::move(options)) {}

ServiceContainer::~ServiceContainer() = default;

ServiceSet ServiceContainer::services() {
    // Settings are read before locking; this one snapshot is both compared and built from.
    const AppSettings settings = m_settings->state();
    std::lock_guard lock(m_mutex);
    if (!m_current || m_rebuild || !(m_current->settings == settings)) {
        m_rebuild = false;
        m_current = buildServices(settings, m_options, m_current.value_or(ServiceSet{}));
    }
    return *m_current;
}

void ServiceContainer::hardResetPkcs11() {
    std::lock_guard lock(m_mutex);
    try {
        if (m_current) {
            m_current->modules->disposeAll();
            // Rebuilt at the next services(): a new provider over the
            // emptied registry.
            m_current->pkcs11.reset();
            // With pkcs11 empty, buildServices finds nothing to reuse and makes a new provider.
            m_rebuild = true;
        }
    } catch (const std::exception&) {
    }
}

void ServiceContainer::shutdown() {
    std::lock_guard lock(m_mutex);
    if (m_current) m_current->modules->disposeAll();
}

}  // namespace korvessa
