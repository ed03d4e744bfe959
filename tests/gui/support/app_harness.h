#pragma once

#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/app_services.h"
#include "app/task_runner.h"
#include "core/services/service_set.h"
#include "core/store/app_settings.h"
#include "core/store/key_value_store.h"

namespace korvessa::test {

// A whole application behind the window, as appMain builds it, but private:
// settings in memory, the log in a temporary folder, mock providers without
// their delays. `initialSettings` is the stored record the first load finds;
// `options` reach the composition root as they are (a trust folder, say).
class AppHarness {
public:
    // `store`: where the settings are kept (memory when null).
    explicit AppHarness(AppSettings initialSettings = {}, bool initLogFolder = true, ServiceOptions options = {},
                        std::shared_ptr<KeyValueStore> store = nullptr);
    ~AppHarness();

    AppServices& services() { return *m_services; }
    const std::shared_ptr<LogNotifier>& log() const { return m_log; }
    const std::shared_ptr<FileLogRepository>& logFiles() const { return m_logFiles; }
    const QTemporaryDir& dir() const { return m_dir; }
    const std::shared_ptr<SettingsState>& settingsState() const { return m_settings; }

    // Runs the event loop until `done` or `timeoutMs`; answers `done()`.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

private:
    QTemporaryDir m_dir;
    TaskRunner m_runner;
    std::shared_ptr<FileLogRepository> m_logFiles;
    std::shared_ptr<LogNotifier> m_log;
    std::shared_ptr<SettingsState> m_settings;
    std::shared_ptr<ServiceContainer> m_container;
    std::unique_ptr<AppServices> m_services;
};

}  // namespace korvessa::test
