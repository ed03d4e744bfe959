/*
 * Switches the interface language: any installed translators are removed, the default locale is
 * set, and for any code but "en" Qt's qtbase catalogue and the application's catalogue are loaded
 * and installed, Qt's first. English installs nothing and sends the LanguageChange event by hand.
 * The destructor removes whatever is still installed.
 */
#include "ui/strings/localization.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace korvessa {

Localization::~Localization() { _uninstall(); }

bool Localization::loadCatalogue(QTranslator& translator, const QString& code) {
    return translator.load(QStringLiteral("korvessa_") + code, QStringLiteral(":/i18n"));
}

void Localization::setLanguage(const QString& code) {
    // Asking again for the installed language does nothing. "en" never sets m_installed, so asking
    // for English again repeats the reset and the event.
    if (code == m_language && m_installed) return;
    _uninstall();
    m_language = code;
    QLocale::setDefault(QLocale(code));
    if (code == QLatin1String("en")) {
        // English is the source language: nothing to install, but the
        // widgets must still hear of the change.
        if (auto* app = QCoreApplication::instance()) {
            QEvent event(QEvent::LanguageChange);
            QCoreApplication::sendEvent(app, &event);
        }
        return;
    }
    (void)m_qt.load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    (void)loadCatalogue(m_app, code);
    QCoreApplication::installTranslator(&m_qt);
    QCoreApplication::installTranslator(&m_app);
    m_installed = true;
}

void Localization::_uninstall() {
    if (!m_installed) return;
    QCoreApplication::removeTranslator(&m_app);
    QCoreApplication::removeTranslator(&m_qt);
    m_installed = false;
}

}  // namespace korvessa
