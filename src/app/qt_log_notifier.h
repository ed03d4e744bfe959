#pragma once

#include <QObject>

#include <memory>
#include <optional>

#include "core/store/file_log_repository.h"
#include "core/store/log_state.h"

namespace korvessa {

// The logs screen's view of the core LogNotifier: its state replacements
// arrive as `stateChanged` on the GUI thread, coalesced (a burst of log lines
// repaints the list once). Also hands out the file store's folder, flush and
// export, which the screen needs beside the state.
class QtLogNotifier : public QObject {
    Q_OBJECT
public:
    QtLogNotifier(std::shared_ptr<LogNotifier> notifier, std::shared_ptr<FileLogRepository> files,
                  QObject* parent = nullptr);
    ~QtLogNotifier() override;

    LogState state() const { return m_notifier->state(); }
    const std::shared_ptr<LogNotifier>& core() const { return m_notifier; }

    void addLog(LogLevel level, const std::string& source, const std::string& message) {
        m_notifier->addLog(level, source, message);
    }
    void refresh() { m_notifier->refresh(); }
    void setFilter(std::optional<LogLevel> level) { m_notifier->setFilter(level); }
    void clear() { m_notifier->clear(); }

    // Absent before the log store has its folder.
    std::optional<std::string> directoryPath() const;
    // Flushes, then writes the export text of `entries` to `path`.
    Result<> exportTo(const std::string& path, const std::vector<LogEntry>& entries);

signals:
    void stateChanged();

private:
    std::shared_ptr<LogNotifier> m_notifier;
    std::shared_ptr<FileLogRepository> m_files;
    LogNotifier::ListenerId m_listener;
    std::shared_ptr<std::atomic<bool>> m_pending;
};

}  // namespace korvessa
