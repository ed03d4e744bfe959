#include "app/settings_notifier.h"

#include <QPointer>
#include <QThread>

namespace korvessa {

SettingsNotifier::SettingsNotifier(std::shared_ptr<SettingsState> settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    m_listener = m_settings->addListener([self = QPointer<SettingsNotifier>(this)](const AppSettings& next) {
        if (!self) return;
        if (QThread::currentThread() == self->thread()) {
            emit self->settingsChanged(next);
            return;
        }
        // Queued invocations of one object run in the order they were posted,
        // so listeners see the records in the order of the changes.
        QMetaObject::invokeMethod(
            self.data(), [self, next] { if (self) emit self->settingsChanged(next); }, Qt::QueuedConnection);
    });
    // Told on the saver thread.
    m_settings->setCredentialStorageListener([self = QPointer<SettingsNotifier>(this)](CredentialStorage storage) {
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(), [self, storage] { if (self) emit self->credentialStorageChanged(storage); },
            Qt::QueuedConnection);
    });
}

SettingsNotifier::~SettingsNotifier() {
    m_settings->removeListener(m_listener);
    m_settings->setCredentialStorageListener({});
}

}  // namespace korvessa
