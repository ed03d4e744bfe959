/*
 * Keeps AppSettings in a KeyValueStore, one key per field, and the timestamp credentials in a
 * SecretStore keyring when one is given. load() reads each key, falling back to a
 * default-constructed AppSettings, decrypts stored credentials through the cipher and notes
 * whether the store held any credential key. loadSecrets() asks the keyring, sets the storage mode
 * and caches what the keyring holds. It returns the keyring's pair only when load() found no
 * credentials in the store. save() writes every key in a fixed order, trying the keyring first;
 * m_secretsMutex guards the cache and the store flag that these calls share.
 */
#include "core/store/shared_prefs_settings_repository.h"

#include <exception>

namespace korvessa {
namespace keys = settings_keys;
namespace {

// An index written by a newer version (or by hand) that this build does not
// know falls back to the key's default instead of failing the whole load.
template <class E>
E enumOr(const KeyValueStore& store, const char* key, E fallback) {
    // A missing key or a non-integer value reads as nullopt; an index that fromIndex does not map
    // also ends in the fallback.
    const auto index = store.getInt(key);
    if (!index) return fallback;
    return fromIndex<E>(*index).value_or(fallback);
}

}  // namespace

SharedPrefsSettingsRepository::SharedPrefsSettingsRepository(std::shared_ptr<KeyValueStore> store,
                                                             CredentialCipher cipher,
                                                             std::shared_ptr<SecretStore> secrets)
    : m_store(std::move(store)),
      m_cipher(std::move(cipher)),
      m_secrets(std::move(secrets)),
      m_storage(m_secrets ? CredentialStorage::unknown : CredentialStorage::obfuscatedFile) {}

Result<AppSettings> SharedPrefsSettingsRepository::load() {
    try {
        const KeyValueStore& kv = *m_store;
        // Every fallback below comes from this default-constructed record, so changing
        // AppSettings' defaults changes what missing keys load as.
        const AppSettings defaults;
        AppSettings s;
        s.providerType = enumOr(kv, keys::kProvider, defaults.providerType);
        s.defaultHashAlgorithm = enumOr(kv, keys::kHashAlgorithm, defaults.defaultHashAlgorithm);
        s.defaultSignatureLevel = enumOr(kv, keys::kSignatureLevel, defaults.defaultSignatureLevel);
        s.padesProfile = enumOr(kv, keys::kPadesProfile, defaults.padesProfile);
        // Paths and the URL have no default: an absent key leaves them nullopt.
        s.outputDirectory = kv.getString(keys::kOutputDir);
        s.showDiagnostics = kv.getBool(keys::kShowDiagnostics).value_or(defaults.showDiagnostics);
        s.pkcs11LibraryPath = kv.getString(keys::kPkcs11Path);
        s.timestampServerUrl = kv.getString(keys::kTimestampUrl);
        if (auto stored = kv.getString(keys::kTimestampUsername)) s.timestampUsername = m_cipher.decrypt(*stored);
        if (auto stored = kv.getString(keys::kTimestampPassword)) s.timestampPassword = m_cipher.decrypt(*stored);
        {
            std::lock_guard lock(m_secretsMutex);
            // Taken under the lock because loadSecrets() and _write() read and reset this flag,
            // possibly on another thread; when set, the store's credentials win over the
            // keyring's.
            m_storeHadCredentials = kv.contains(keys::kTimestampUsername) || kv.contains(keys::kTimestampPassword);
        }
        s.launchAtStartup = kv.getBool(keys::kLaunchAtStartup).value_or(defaults.launchAtStartup);
        s.minimizeToTray = kv.getBool(keys::kMinimizeToTray).value_or(defaults.minimizeToTray);
        s.closeToTray = kv.getBool(keys::kCloseToTray).value_or(defaults.closeToTray);
        s.startMinimized = kv.getBool(keys::kStartMinimized).value_or(defaults.startMinimized);
        s.nmhExtensionIds = kv.getString(keys::kNmhExtensionIds).value_or(defaults.nmhExtensionIds);
        s.bridgeAllowedOrigins = kv.getString(keys::kBridgeAllowedOrigins).value_or(defaults.bridgeAllowedOrigins);
        s.languageCode = kv.getString(keys::kLanguageCode).value_or(defaults.languageCode);
        s.skipBrowserExtensionCheck =
            kv.getBool(keys::kSkipBrowserExtensionCheck).value_or(defaults.skipBrowserExtensionCheck);
        s.webStoreExtensionId = kv.getString(keys::kWebStoreExtensionId);
        // Empty text here, not the defaults field, when the key is absent.
        s.timestampPlainHttpAnswers = kv.getString(keys::kTimestampPlainHttpAnswers).value_or("");
        s.timestampAuth = enumOr(kv, keys::kTimestampAuth, defaults.timestampAuth);
        return Result<AppSettings>::ok(std::move(s));
    } catch (const std::exception& e) {
        return AppException(std::string("Settings could not be loaded: ") + e.what());
    }
}

Result<> SharedPrefsSettingsRepository::save(const AppSettings& settings) {
    try {
        _write(settings);
        return Result<>::ok();
    } catch (const std::exception& e) {
        return AppException(std::string("Settings could not be saved: ") + e.what());
    }
}

std::optional<SettingsRepository::Credentials> SharedPrefsSettingsRepository::loadSecrets() {
    if (!m_secrets) return std::nullopt;
    const SecretRead user = m_secrets->read(keys::kTimestampUsername);
    const SecretRead password = m_secrets->read(keys::kTimestampPassword);
    auto answered = [](const SecretRead& r) { return r.status == SecretStatus::ok || r.status == SecretStatus::notFound; };
    if (!answered(user) || !answered(password)) {
        m_storage = CredentialStorage::obfuscatedFile;
        return std::nullopt;
    }
    m_storage = CredentialStorage::keyring;
    Credentials held{user.status == SecretStatus::ok ? user.value : "",
                     password.status == SecretStatus::ok ? password.value : ""};
    std::lock_guard lock(m_secretsMutex);
    m_inKeyring = held;
    // The cache is kept even when nothing is returned, so a later save of the same pair skips the
    // keyring calls.
    if (m_storeHadCredentials) return std::nullopt;
    return held;
}

bool SharedPrefsSettingsRepository::_writeSecrets(const Credentials& wanted) {
    {
        std::lock_guard lock(m_secretsMutex);
        // An identical pair needs no keyring round trip. The cache is cleared before writing, so a
        // half-done write cannot leave it claiming the old pair.
        if (m_inKeyring && m_inKeyring->username == wanted.username && m_inKeyring->password == wanted.password)
            return true;
        m_inKeyring.reset();
    }
    // An empty credential is how the user clears one: it leaves the keyring.
    auto put = [&](const char* key, const std::string& value) {
        const SecretStatus s = value.empty() ? m_secrets->remove(key) : m_secrets->write(key, value);
        // Removing an entry that is already gone counts as success; a write must return ok.
        return s == SecretStatus::ok || (value.empty() && s == SecretStatus::notFound);
    };
    // The password is not tried once the username is refused.
    if (!put(keys::kTimestampUsername, wanted.username) || !put(keys::kTimestampPassword, wanted.password))
        return false;
    std::lock_guard lock(m_secretsMutex);
    m_inKeyring = wanted;
    return true;
}

void SharedPrefsSettingsRepository::_write(const AppSettings& s) {
    KeyValueStore& kv = *m_store;
    kv.setInt(keys::kProvider, indexOf(s.providerType));
    kv.setInt(keys::kHashAlgorithm, indexOf(s.defaultHashAlgorithm));
    kv.setInt(keys::kSignatureLevel, indexOf(s.defaultSignatureLevel));
    kv.setInt(keys::kPadesProfile, indexOf(s.padesProfile));
    // Absent paths and URL leave an older stored value in place: they are
    // only ever overwritten, never removed.
    if (s.outputDirectory) kv.setString(keys::kOutputDir, *s.outputDirectory);
    kv.setBool(keys::kShowDiagnostics, s.showDiagnostics);
    if (s.pkcs11LibraryPath) kv.setString(keys::kPkcs11Path, *s.pkcs11LibraryPath);
    if (s.timestampServerUrl) kv.setString(keys::kTimestampUrl, *s.timestampServerUrl);
    // An empty credential is how the user clears one, so it removes the key.
    auto credential = [&](const char* key, const std::optional<std::string>& value) {
        // An absent value and empty text both remove the key.
        if (value && !value->empty())
            kv.setString(key, m_cipher.encrypt(*value));
        else
            kv.remove(key);
    };
    // Absent credentials are passed as empty text and so are removed from the keyring. The store's
    // copies are removed only after the keyring took both; resetting the flag lets the next
    // loadSecrets() hand out the keyring's pair.
    if (m_secrets && _writeSecrets({s.timestampUsername.value_or(""), s.timestampPassword.value_or("")})) {
        m_storage = CredentialStorage::keyring;
        kv.remove(keys::kTimestampUsername);
        kv.remove(keys::kTimestampPassword);
        std::lock_guard lock(m_secretsMutex);
        m_storeHadCredentials = false;
    } else {
        if (m_secrets) m_storage = CredentialStorage::obfuscatedFile;
        credential(keys::kTimestampUsername, s.timestampUsername);
        credential(keys::kTimestampPassword, s.timestampPassword);
    }
    kv.setBool(keys::kLaunchAtStartup, s.launchAtStartup);
    kv.setBool(keys::kMinimizeToTray, s.minimizeToTray);
    kv.setBool(keys::kCloseToTray, s.closeToTray);
    kv.setBool(keys::kStartMinimized, s.startMinimized);
    kv.setString(keys::kNmhExtensionIds, s.nmhExtensionIds);
    kv.setString(keys::kLanguageCode, s.languageCode);
    kv.setBool(keys::kSkipBrowserExtensionCheck, s.skipBrowserExtensionCheck);
    // Unlike the paths above, an absent or empty id removes the stored one.
    if (s.webStoreExtensionId && !s.webStoreExtensionId->empty())
        kv.setString(keys::kWebStoreExtensionId, *s.webStoreExtensionId);
    else
        kv.remove(keys::kWebStoreExtensionId);
    kv.setString(keys::kBridgeAllowedOrigins, s.bridgeAllowedOrigins);
    kv.setString(keys::kTimestampPlainHttpAnswers, s.timestampPlainHttpAnswers);
    kv.setInt(keys::kTimestampAuth, indexOf(s.timestampAuth));
}

}  // namespace korvessa
