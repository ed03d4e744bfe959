/*
 * Builds a private application stack for GUI tests: a file log in a temporary folder, settings
 * seeded into a store, a service container with mock delays off, and services on a task runner. It
 * tears them down in order and pumps events while waiting on conditions.
 */
#include "support/app_harness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "app/token_diagnostics.h"
#include "core/store/key_value_store.h"
#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa::test {

AppHarness::AppHarness(AppSettings initialSettings, bool initLogFolder, ServiceOptions options,
                       std::shared_ptr<KeyValueStore> store) {
    const std::string logs = m_dir.filePath(QStringLiteral("logs")).toStdString();
    m_logFiles = std::make_shared<FileLogRepository>([logs] { return logs; });
    if (initLogFolder) m_logFiles->init();
    m_log = std::make_shared<LogNotifier>(m_logFiles);
    // Settings are saved before the first load, so that load finds initialSettings.
    if (!store) store = std::make_shared<InMemoryKeyValueStore>();
    auto repository = std::make_shared<SharedPrefsSettingsRepository>(std::move(store));
    (void)repository->save(initialSettings);
    m_settings = std::make_shared<SettingsState>(repository, [] { return std::optional<std::string>(); });
    m_settings->loadIfNeeded();
    // Mock delays are forced off whatever the caller passed.
    options.mockDelays.enabled = false;
    if (!options.diagnostics) options.diagnostics = tokenDiagnosticsToLog(m_log);
    m_container = std::make_shared<ServiceContainer>(m_settings, options);
    m_services = std::make_unique<AppServices>(m_container, m_log, m_logFiles, m_runner);
}

AppHarness::~AppHarness() {
    // Services go first, then the runner, then the container.
    m_services.reset();
    m_runner.shutdown();
    m_container->shutdown();
}

bool AppHarness::waitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Checks done before the deadline, so a condition already met succeeds even at timeout.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Each turn handles up to 20 ms of events, then sleeps 5 ms before checking again.
        QThread::msleep(5);
    }
    return true;
}

}  // namespace korvessa::test
