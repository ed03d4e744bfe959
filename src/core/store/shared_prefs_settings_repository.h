#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/store/app_settings.h"
#include "core/store/credential_cipher.h"
#include "core/store/key_value_store.h"
#include "core/store/secret_store.h"

namespace korvessa {

// The preference keys, one per field of AppSettings.
namespace settings_keys {
inline constexpr const char* kProvider = "settings_provider";
inline constexpr const char* kHashAlgorithm = "settings_hash_algorithm";
inline constexpr const char* kSignatureLevel = "settings_signature_level";
inline constexpr const char* kPadesProfile = "settings_pades_profile";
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
inline constexpr const char* kTimestampPlainHttpAnswers = "settings_timestamp_plain_http_answers";
inline constexpr const char* kTimestampAuth = "settings_timestamp_auth";
}  // namespace settings_keys

// AppSettings kept field by field in a key-value preferences store.
//
// load() never fails for what the store holds: a missing key, a value of the
// wrong type, an enumeration index outside its range and a credential that
// does not decrypt all read as that field's default. Only the store itself can
// make save() fail; the writes before the failing one stay (a save is a
// sequence of key writes, not a transaction, and any prefix of it loads as a
// valid record).
//
// With a SecretStore (the desktop keyring) the timestamp credentials live
// there, under the keys kTimestampUsername and kTimestampPassword, and the
// store keeps none of them. The store's obfuscated form is kept only while
// the keyring does not answer. Credentials found in the store win over the
// keyring's (they were written later: by the command-line tool, or while
// the keyring was away) and move into the keyring at the next save.
class SharedPrefsSettingsRepository : public SettingsRepository {
public:
    explicit SharedPrefsSettingsRepository(std::shared_ptr<KeyValueStore> store,
                                           CredentialCipher cipher = CredentialCipher(),
                                           std::shared_ptr<SecretStore> secrets = nullptr);

    Result<AppSettings> load() override;
    Result<> save(const AppSettings& settings) override;
    std::optional<Credentials> loadSecrets() override;
    CredentialStorage credentialStorage() const override { return m_storage.load(); }

private:
    void _write(const AppSettings& settings);
    // Puts the pair into the keyring; false when the keyring did not take it.
    bool _writeSecrets(const Credentials& wanted);

    std::shared_ptr<KeyValueStore> m_store;
    CredentialCipher m_cipher;
    std::shared_ptr<SecretStore> m_secrets;
    std::atomic<CredentialStorage> m_storage;
    // What the keyring holds, as far as this repository knows.
    std::mutex m_secretsMutex;
    std::optional<Credentials> m_inKeyring;
    bool m_storeHadCredentials = false;
};

}  // namespace korvessa
