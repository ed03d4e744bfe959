#pragma once

#include <QObject>

#include <memory>

#include "core/services/settings_state.h"

namespace korvessa {

// The window's view of the settings: the core SettingsState, whose changes
// arrive here as `settingsChanged` on the GUI thread, whichever thread made
// them (the bridge's consent, a screen, a test).
class SettingsNotifier : public QObject {
    Q_OBJECT
public:
    explicit SettingsNotifier(std::shared_ptr<SettingsState> settings, QObject* parent = nullptr);
    ~SettingsNotifier() override;

    AppSettings state() const { return m_settings->state(); }
    const std::shared_ptr<SettingsState>& core() const { return m_settings; }

    void loadIfNeeded() { m_settings->loadIfNeeded(); }
    void update(const AppSettings& settings) { m_settings->update(settings); }
    void setProviderType(ProviderType type) { m_settings->setProviderType(type); }
    void setLanguageCode(const std::string& code) { m_settings->setLanguageCode(code); }
    void setPkcs11LibraryPath(const std::string& path) { m_settings->setPkcs11LibraryPath(path); }
    void setTimestampServerUrl(const std::string& url) { m_settings->setTimestampServerUrl(url); }
    void setTimestampCredentials(const std::string& username, const std::string& password) {
        m_settings->setTimestampCredentials(username, password);
    }

    // Where the timestamp credentials are kept (unknown until the keyring
    // answered).
    CredentialStorage credentialStorage() const { return m_settings->credentialStorage(); }

signals:
    // Once per replacement of the record, in order.
    void settingsChanged(const korvessa::AppSettings& settings);
    void credentialStorageChanged(korvessa::CredentialStorage storage);

private:
    std::shared_ptr<SettingsState> m_settings;
    SettingsState::ListenerId m_listener;
};

}  // namespace korvessa
