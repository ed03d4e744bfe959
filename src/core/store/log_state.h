#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/models.h"
#include "core/domain/providers.h"

namespace korvessa {

// What the logs screen shows: the entries admitted by `filter` (all when
// absent), newest first.
struct LogState {
    std::vector<LogEntry> entries;
    std::optional<LogLevel> filter;

    LogState copyEntries(std::vector<LogEntry> list) const { return LogState{std::move(list), filter}; }
    LogState withFilter(std::optional<LogLevel> level) const { return LogState{entries, level}; }
};

// The observable holder of LogState through which the application logs.
// Every replacement of the state is announced to the listeners, on the thread
// that made it and in the order the replacements happened. Operations may be
// called from several threads; a listener may read the state or call the
// notifier again, but must not wait for another thread that uses it.
class LogNotifier {
public:
    // Asked at every call, so that a repository replaced by the service
    // container is picked up; a null repository makes the calls do nothing.
    using RepositorySource = std::function<std::shared_ptr<LogRepository>()>;
    using Listener = std::function<void(const LogState&)>;
    using ListenerId = std::uint64_t;

    explicit LogNotifier(RepositorySource repository);
    explicit LogNotifier(std::shared_ptr<LogRepository> repository);

    LogState state() const;

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

    // Logs through the repository, then refreshes.
    void addLog(LogLevel level, const std::string& source, const std::string& message,
                const std::optional<std::string>& details = std::nullopt);
    // state <- the repository's entries for the current filter.
    void refresh();
    // A level shows it and every more severe one; nullopt shows all.
    void setFilter(std::optional<LogLevel> level);
    // Clears the repository (memory and files); the filter stays.
    void clear();

private:
    void _setState(LogState next);

    RepositorySource m_repository;
    mutable std::recursive_mutex m_mutex;
    LogState m_state;
    std::map<ListenerId, Listener> m_listeners;
    ListenerId m_nextId = 1;
};

}  // namespace korvessa
