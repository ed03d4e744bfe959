#include "core/store/log_state.h"

namespace korvessa {

LogNotifier::LogNotifier(RepositorySource repository) : m_repository(std::move(repository)) {}

LogNotifier::LogNotifier(std::shared_ptr<LogRepository> repository)
    : m_repository([repository = std::move(repository)] { return repository; }) {}

LogState LogNotifier::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

LogNotifier::ListenerId LogNotifier::addListener(Listener listener) {
    std::lock_guard lock(m_mutex);
    const ListenerId id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void LogNotifier::removeListener(ListenerId id) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void LogNotifier::addLog(LogLevel level, const std::string& source, const std::string& message,
                         const std::optional<std::string>& details) {
    std::lock_guard lock(m_mutex);
    if (auto repo = m_repository ? m_repository() : nullptr) repo->log(level, source, message, details);
    refresh();
}

void LogNotifier::refresh() {
    std::lock_guard lock(m_mutex);
    auto repo = m_repository ? m_repository() : nullptr;
    if (!repo) return;
    _setState(m_state.copyEntries(repo->getEntries(m_state.filter)));
}

void LogNotifier::setFilter(std::optional<LogLevel> level) {
    std::lock_guard lock(m_mutex);
    _setState(m_state.withFilter(level));
    refresh();
}

void LogNotifier::clear() {
    std::lock_guard lock(m_mutex);
    if (auto repo = m_repository ? m_repository() : nullptr) repo->clear();
    _setState(m_state.copyEntries({}));
}

void LogNotifier::_setState(LogState next) {
    // Held (recursively) by the caller: announcements keep the order of the
    // replacements even when several threads log at once.
    m_state = std::move(next);
    // Copies, so that a listener may add or remove listeners or replace the
    // state again without pulling either from under this loop.
    const LogState snapshot = m_state;
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        if (listener) listener(snapshot);
    }
}

}  // namespace korvessa
