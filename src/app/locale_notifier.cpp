/*
 * Tracks the interface language, normalising every stored or requested code to "en" or "tr", and
 * emits localeChanged only when the normalised code changes.
 */
#include "app/locale_notifier.h"

#include "app/settings_notifier.h"

namespace korvessa {

QString LocaleNotifier::resolve(const std::string& storedCode) {
    return storedCode == "en" ? QStringLiteral("en") : QStringLiteral("tr");
}

LocaleNotifier::LocaleNotifier(SettingsNotifier* settings, QObject* parent)
    : QObject(parent), m_code(resolve(settings->state().languageCode)) {
    connect(settings, &SettingsNotifier::settingsChanged, this,
            [this](const AppSettings& s) { setLanguageCode(resolve(s.languageCode)); });
}

void LocaleNotifier::setLanguageCode(const QString& code) {
    // For example "de" becomes "tr"; setting the current language again emits nothing.
    const QString next = resolve(code.toStdString());
    if (next == m_code) return;
    m_code = next;
    emit localeChanged(m_code);
}

}  // namespace korvessa
