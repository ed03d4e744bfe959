#pragma once

#include <QObject>

#include <memory>

#include "core/services/service_container.h"
#include "core/store/file_log_repository.h"
#include "core/store/log_state.h"

#include "app/notifier_context.h"

namespace korvessa {

class CertificateNotifier;
class LocaleNotifier;
class QtLogNotifier;
class SelectedScreen;
class SettingsActions;
class SettingsNotifier;
class SigningNotifier;
class TaskRunner;
class TokenNotifier;
class TrustedCertsNotifier;
class VerificationNotifier;

// What the window holds of the composition root: the core ServiceContainer
// (providers rebuilt from the settings), the TaskRunner, and the Qt-side
// state holders every screen observes. Created once on the GUI thread by
// appMain, or by a test; owns its notifiers, not the core objects.
class AppServices : public QObject {
    Q_OBJECT
public:
    AppServices(std::shared_ptr<ServiceContainer> container, std::shared_ptr<LogNotifier> log,
                std::shared_ptr<FileLogRepository> logFiles, TaskRunner& runner, QObject* parent = nullptr);
    ~AppServices() override;

    // The providers for the current settings (a snapshot: a job that took it
    // keeps its providers after a rebuild).
    ServiceSet services() { return m_container->services(); }
    const std::shared_ptr<ServiceContainer>& container() const { return m_container; }
    TaskRunner& runner() const { return m_runner; }
    // What a state holder made later (a page's) needs to run its work.
    const NotifierContext& notifierContext() const { return m_context; }

    SettingsNotifier* settings() const { return m_settings; }
    LocaleNotifier* locale() const { return m_locale; }
    QtLogNotifier* log() const { return m_log; }
    SelectedScreen* selectedScreen() const { return m_selectedScreen; }
    SettingsActions* settingsActions() const { return m_settingsActions; }
    TokenNotifier* tokens() const { return m_tokens; }
    CertificateNotifier* certificates() const { return m_certificates; }
    TrustedCertsNotifier* trustedCertificates() const { return m_trusted; }
    SigningNotifier* signing() const { return m_signing; }
    VerificationNotifier* verification() const { return m_verification; }

signals:
    // The settings changed, so services() may hand out other providers
    // (provider type or driver path changed).
    void servicesChanged();

private:
    std::shared_ptr<ServiceContainer> m_container;
    TaskRunner& m_runner;
    NotifierContext m_context;
    SettingsNotifier* m_settings;
    LocaleNotifier* m_locale;
    QtLogNotifier* m_log;
    SelectedScreen* m_selectedScreen;
    SettingsActions* m_settingsActions;
    TokenNotifier* m_tokens;
    CertificateNotifier* m_certificates;
    TrustedCertsNotifier* m_trusted;
    SigningNotifier* m_signing;
    VerificationNotifier* m_verification;
    AppSettings m_built;
};

}  // namespace korvessa
