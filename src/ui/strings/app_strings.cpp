#include "ui/strings/app_strings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace korvessa {

AppStrings::AppStrings(QString languageCode, const QTranslator* catalogue)
    : m_language(std::move(languageCode)), m_catalogue(catalogue) {}

AppStrings AppStrings::of() {
    // Localization makes the chosen language the default locale and installs
    // its catalogue in the application, so both are read from there.
    return AppStrings(QLocale::languageToCode(QLocale().language()), nullptr);
}

QString AppStrings::_p(Key key) const {
    const Entry& entry = table()[static_cast<std::size_t>(key)];
    const QString english = QString::fromUtf8(entry.source);
    if (m_language == QLatin1String("en")) return english;
    const QString translated = m_catalogue ? m_catalogue->translate(kContext, entry.source, entry.key)
                                           : QCoreApplication::translate(kContext, entry.source, entry.key);
    return translated.isEmpty() ? english : translated;
}

}  // namespace korvessa
