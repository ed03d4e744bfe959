/*
 * Builds the Qt-side notifiers over one ServiceContainer and TaskRunner, each parented to this
 * object so Qt deletes them with it. The token, certificate, trusted, signing and verification
 * notifiers share one context taken from the container. A settings watch announces new services
 * and reloads tokens only when the provider inputs change.
 */
#include "app/app_services.h"

#include "app/certificate_notifier.h"
#include "app/locale_notifier.h"
#include "app/notifier_context.h"
#include "app/qt_log_notifier.h"
#include "app/selected_screen.h"
#include "app/settings_actions.h"
#include "app/settings_notifier.h"
#include "app/signing_notifier.h"
#include "app/task_runner.h"
#include "app/token_notifier.h"
#include "app/trusted_certs_notifier.h"
#include "app/verification_notifier.h"

namespace korvessa {

AppServices::AppServices(std::shared_ptr<ServiceContainer> container, std::shared_ptr<LogNotifier> log,
                         std::shared_ptr<FileLogRepository> logFiles, TaskRunner& runner, QObject* parent)
    : QObject(parent),
      m_container(std::move(container)),
      m_runner(runner),
      m_settings(new SettingsNotifier(m_container->settings(), this)),
      m_locale(new LocaleNotifier(m_settings, this)),
      m_log(new QtLogNotifier(log, std::move(logFiles), this)),
      m_selectedScreen(new SelectedScreen(this)),
      m_settingsActions(new SettingsActions(runner, this)) {
    // The context is filled here, in the body, before any of the notifiers below is given it.
    m_context = NotifierContext::fromContainer(m_container, m_runner, log);
    const NotifierContext& context = m_context;
    m_tokens = new TokenNotifier(context, this);
    m_certificates = new CertificateNotifier(context, m_tokens, this);
    m_trusted = new TrustedCertsNotifier(context, this);
    m_signing = new SigningNotifier(context, this);
    m_verification = new VerificationNotifier(context, this);
    connect(m_settings, &SettingsNotifier::settingsChanged, this, [this](const AppSettings& next) {
        // Only the fields the providers are built from matter to them.
        if (next.providerType != m_built.providerType || next.pkcs11LibraryPath != m_built.pkcs11LibraryPath) {
            m_built = next;
            emit servicesChanged();
            // Other providers, other tokens.
            m_tokens->loadTokens();
        }
    });
    // Seeds the comparison with the settings at construction, so a later settingsChanged rebuilds
    // only if provider type or library path really differ from them.
    m_built = m_settings->state();
}

AppServices::~AppServices() = default;

}  // namespace korvessa
