#pragma once

#include <memory>

#include "core/store/app_settings.h"
#include "core/store/credential_cipher.h"
#include "core/store/key_value_store.h"

namespace korvessa {

// The preference keys, one per field of AppSettings.
namespace settings_keys {
inline constexpr const char* kProvider = "settings_provider";
inline constexpr const char* kHashAlgorithm = "settings_hash_algorithm";
inline constexpr const char* kSignatureLevel = "settings_signature_level";
inline constexpr const char* kOutputDir = "settings_output_dir";
inline constexpr const char* kShowDiagnostics = "settings_show_diagnostics";
inline constexpr const char* kPkcs11Path = "settings_pkcs11_path";
inline constexpr const char* kTimestampUrl = "settings_timestamp_url";
inline constexpr const char* kTimestampUsername = "settings_timestamp_username";
inline constexpr const char* kTimestampPassword = "settings_timestamp_password";
inline constexpr const char* kLaunchAtStartup = "settings_launch_at_startup";
inline constexpr const char* kMinimizeToTray = "settings_minimize_to_tray";
inline constexpr const char* kCloseToTray = "settings_close_to_tray";
inline constexpr const char* kStartMinimized = "settings_start_minimized";
inline constexpr const char* kNmhExtensionIds = "settings_nmh_extension_ids";
inline constexpr const char* kBridgeAllowedOrigins = "settings_bridge_allowed_origins";
inline constexpr const char* kLanguageCode = "settings_language_code";
inline constexpr const char* kSkipBrowserExtensionCheck = "settings_skip_browser_extension_check";
inline constexpr const char* kWebStoreExtensionId = "settings_web_store_extension_id";
}  // namespace settings_keys

// AppSettings kept field by field in a key-value preferences store.
//
// load() never fails for what the store holds: a missing key, a value of the
// wrong type, an enumeration index outside its range and a credential that
// does not decrypt all read as that field's default. Only the store itself can
// make save() fail; the writes before the failing one stay (a save is a
// sequence of key writes, not a transaction, and any prefix of it loads as a
// valid record).
class SharedPrefsSettingsRepository : public SettingsRepository {
public:
    explicit SharedPrefsSettingsRepository(std::shared_ptr<KeyValueStore> store,
                                           CredentialCipher cipher = CredentialCipher());

    Result<AppSettings> load() override;
    Result<> save(const AppSettings& settings) override;

private:
    void _write(const AppSettings& settings);

    std::shared_ptr<KeyValueStore> m_store;
    CredentialCipher m_cipher;
};

}  // namespace korvessa
