#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "core/base/launch_at_login.h"
#include "core/store/app_settings.h"

namespace korvessa {

class SettingsNotifier;

// Keeps the login item in step with the setting `launchAtStartup`: checked
// once at start, then written or deleted whenever the setting changes, from
// the settings screen, the tray or another thread. Nothing else rewrites it,
// so what the user set in the desktop's own start-up settings stays.
class LaunchAtLoginSync : public QObject {
    Q_OBJECT
public:
    // Receives the text of a failure to write or delete the item.
    using ErrorSink = std::function<void(const std::string& message)>;

    LaunchAtLoginSync(SettingsNotifier* settings, LaunchAtLogin item, ErrorSink onError, QObject* parent = nullptr);

    // With the saved setting: see LaunchAtLogin::checkAtStartup.
    void checkAtStartup();
    const LaunchAtLogin& item() const { return m_item; }

private:
    void _onSettingsChanged(const AppSettings& settings);
    void _report(const Result<LaunchAtLogin::Change>& result);

    SettingsNotifier* m_settings;
    LaunchAtLogin m_item;
    ErrorSink m_onError;
    bool m_enabled;
};

}  // namespace korvessa
