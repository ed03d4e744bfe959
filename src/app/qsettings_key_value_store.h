#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/store/key_value_store.h"

class QSettings;

namespace korvessa {

// The platform's preferences store through QSettings.
//
// The default store is the user's preferences for the bundle identifier
// (build::kBundleId, "com.velmora.korvessa"), opened with explicit names so
// that the window and the command-line tool share it whatever
// QCoreApplication says: organisation "velmora.com", application "korvessa"
// (preferencesNames()). On macOS that is the user defaults domain
// com.velmora.korvessa (~/Library/Preferences/com.velmora.korvessa.plist); on
// Linux the file $XDG_CONFIG_HOME/velmora.com/korvessa.conf (XDG_CONFIG_HOME
// defaulting to ~/.config).
//
// Every write is synced at once; a write that does not reach the store throws
// KeyValueStoreError; QSettings may still show the value to reads in this
// process, and a later write starts afresh. A settings file (Linux, or an explicit path) is created
// readable and writable by its owner only (0600, folder 0700) and kept so.
// Reads are typed strictly: a value of another type or a text that is not a
// number or "true"/"false" reads as nullopt. Safe to use from several threads.
class QSettingsKeyValueStore : public KeyValueStore {
public:
    QSettingsKeyValueStore();
    // An INI file at `filePath` instead of the user's preferences (tests,
    // portable runs).
    explicit QSettingsKeyValueStore(std::string filePath);
    ~QSettingsKeyValueStore() override;
    QSettingsKeyValueStore(const QSettingsKeyValueStore&) = delete;
    QSettingsKeyValueStore& operator=(const QSettingsKeyValueStore&) = delete;

    std::optional<std::int64_t> getInt(const std::string& key) const override;
    std::optional<bool> getBool(const std::string& key) const override;
    std::optional<std::string> getString(const std::string& key) const override;
    bool contains(const std::string& key) const override;

    void setInt(const std::string& key, std::int64_t value) override;
    void setBool(const std::string& key, bool value) override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

    // Where the values live (the plist on macOS, the INI file elsewhere).
    std::string fileName() const;

    // QSettings' organisation and application for a reverse-DNS bundle id:
    // "com.velmora.korvessa" -> {"velmora.com", "korvessa"}. Qt's macOS
    // backend turns those back into the domain "com.velmora.korvessa".
    static std::pair<std::string, std::string> preferencesNames(std::string_view bundleId);

private:
    void _open();
    void _prepareWrite();
    void _synced();

    std::optional<std::string> m_filePath;
    bool m_fileBacked = false;
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace korvessa
