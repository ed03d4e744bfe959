#pragma once

#include <QString>
#include <QTranslator>

namespace korvessa {

// The interface language of the running application. Installs our catalogue
// (":/i18n/korvessa_<code>.qm", built from translations/*.ts) and Qt's own
// (qtbase_<code>, for the texts of standard dialogs and context menus) and
// makes the language the default locale; installing sends every widget a
// LanguageChange event, on which it retranslates.
class Localization {
public:
    // The supported languages, in order.
    static constexpr const char* kLanguages[] = {"tr", "en"};

    Localization() = default;
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    void setLanguage(const QString& code);
    const QString& language() const { return m_language; }

    // The catalogue of `code` alone, without installing it (tests, tools).
    static bool loadCatalogue(QTranslator& translator, const QString& code);

private:
    void _uninstall();

    QString m_language;
    QTranslator m_app;
    QTranslator m_qt;
    bool m_installed = false;
};

}  // namespace korvessa
