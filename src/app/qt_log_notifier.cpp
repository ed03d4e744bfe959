#include "app/qt_log_notifier.h"

#include <QPointer>

#include <atomic>

namespace korvessa {

QtLogNotifier::QtLogNotifier(std::shared_ptr<LogNotifier> notifier, std::shared_ptr<FileLogRepository> files,
                             QObject* parent)
    : QObject(parent),
      m_notifier(std::move(notifier)),
      m_files(std::move(files)),
      m_pending(std::make_shared<std::atomic<bool>>(false)) {
    // The core calls listeners on the logging thread, under its lock: post,
    // never emit from there. One post stands for every change until it runs.
    m_listener = m_notifier->addListener([self = QPointer<QtLogNotifier>(this), pending = m_pending](const LogState&) {
        if (!self || pending->exchange(true)) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, pending] {
                pending->store(false);
                if (self) emit self->stateChanged();
            },
            Qt::QueuedConnection);
    });
}

QtLogNotifier::~QtLogNotifier() { m_notifier->removeListener(m_listener); }

std::optional<std::string> QtLogNotifier::directoryPath() const {
    return m_files ? m_files->directoryPath() : std::nullopt;
}

Result<> QtLogNotifier::exportTo(const std::string& path, const std::vector<LogEntry>& entries) {
    if (!m_files) return Failure{AppException("log store unavailable")};
    return m_files->exportTo(path, entries);
}

}  // namespace korvessa
