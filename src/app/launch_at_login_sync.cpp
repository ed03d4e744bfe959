#include "app/launch_at_login_sync.h"

#include "app/settings_notifier.h"

namespace korvessa {

LaunchAtLoginSync::LaunchAtLoginSync(SettingsNotifier* settings, LaunchAtLogin item, ErrorSink onError,
                                     QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_item(std::move(item)),
      m_onError(std::move(onError)),
      m_enabled(settings->state().launchAtStartup) {
    connect(settings, &SettingsNotifier::settingsChanged, this, &LaunchAtLoginSync::_onSettingsChanged);
}

void LaunchAtLoginSync::checkAtStartup() {
    m_enabled = m_settings->state().launchAtStartup;
    _report(m_item.checkAtStartup(m_enabled));
}

void LaunchAtLoginSync::_onSettingsChanged(const AppSettings& settings) {
    // Every other field's change leaves the item alone.
    if (settings.launchAtStartup == m_enabled) return;
    m_enabled = settings.launchAtStartup;
    _report(m_item.apply(m_enabled));
}

void LaunchAtLoginSync::_report(const Result<LaunchAtLogin::Change>& result) {
    // The setting stays as the user set it; the failure goes to the log.
    if (result.isFailure() && m_onError) m_onError(result.exception().message());
}

}  // namespace korvessa
