#pragma once

#include <QObject>
#include <QString>

namespace korvessa {

class SettingsNotifier;

// The interface language ("tr" or "en"). Follows the stored languageCode
// (anything but "en" is Turkish); setLanguageCode switches at once, before
// the settings are saved.
class LocaleNotifier : public QObject {
    Q_OBJECT
public:
    explicit LocaleNotifier(SettingsNotifier* settings, QObject* parent = nullptr);

    const QString& languageCode() const { return m_code; }
    void setLanguageCode(const QString& code);

    // "en" for "en", "tr" for anything else.
    static QString resolve(const std::string& storedCode);

signals:
    void localeChanged(const QString& languageCode);

private:
    QString m_code;
};

}  // namespace korvessa
