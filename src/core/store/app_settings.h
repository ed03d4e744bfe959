#pragma once

#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/domain/enums.h"
#include "core/domain/timestamp_auth.h"
#include "core/store/secret_store.h"

namespace korvessa {

// Every user setting in one immutable record. The member initialisers are the
// defaults of a fresh installation, and of every key missing from the store.
struct AppSettings {
    ProviderType providerType = ProviderType::mock;
    HashAlgorithm defaultHashAlgorithm = HashAlgorithm::sha256;
    SignatureLevel defaultSignatureLevel = SignatureLevel::baseline_b;
    // The PAdES form: the ETSI baseline one, which pdfsig, qpdf, MuPDF and
    // pkijs accept; `adbe` stays a choice for readers that want the time
    // inside the CMS.
    PadesProfile padesProfile = PadesProfile::baseline;
    std::optional<std::string> outputDirectory;
    bool showDiagnostics = true;
    std::optional<std::string> pkcs11LibraryPath;
    std::optional<std::string> timestampServerUrl;
    std::optional<std::string> timestampUsername;
    std::optional<std::string> timestampPassword;
    // Basic by default: what a user name alone meant before the choice existed.
    TimestampAuth timestampAuth = TimestampAuth::basic;
    bool launchAtStartup = false;
    bool minimizeToTray = true;
    bool closeToTray = true;
    bool startMinimized = false;
    std::string nmhExtensionIds;
    std::string languageCode = "tr";
    bool skipBrowserExtensionCheck = false;
    std::optional<std::string> webStoreExtensionId;
    // Web origins ("scheme://host[:port]", separated by commas or white
    // space) whose pages may use the HTTP bridge, beyond the companion
    // extension's own.
    std::string bridgeAllowedOrigins;
    // The user's answers for sending the timestamp credentials over plain
    // http://, a line per server: "allow URL" or "deny URL".
    std::string timestampPlainHttpAnswers;

    // The named arguments of copyWith: a set member replaces its field, an
    // unset one copies it. `outputDirectory` and `webStoreExtensionId` have no
    // entry and are always copied. An optional text cannot be made absent
    // here; it is cleared by setting the empty text. (The empty braces keep
    // g++ quiet about members a designated initialiser leaves out.)
    //
    //     settings.copyWith({.providerType = ProviderType::native, .pkcs11LibraryPath = path})
    struct Changes {
        std::optional<ProviderType> providerType{};
        std::optional<HashAlgorithm> defaultHashAlgorithm{};
        std::optional<SignatureLevel> defaultSignatureLevel{};
        std::optional<PadesProfile> padesProfile{};
        std::optional<bool> showDiagnostics{};
        std::optional<std::string> pkcs11LibraryPath{};
        std::optional<std::string> timestampServerUrl{};
        std::optional<std::string> timestampUsername{};
        std::optional<std::string> timestampPassword{};
        std::optional<bool> launchAtStartup{};
        std::optional<bool> minimizeToTray{};
        std::optional<bool> closeToTray{};
        std::optional<bool> startMinimized{};
        std::optional<std::string> nmhExtensionIds{};
        std::optional<std::string> languageCode{};
        std::optional<bool> skipBrowserExtensionCheck{};
        std::optional<std::string> bridgeAllowedOrigins{};
        std::optional<std::string> timestampPlainHttpAnswers{};
        std::optional<TimestampAuth> timestampAuth{};
    };

    AppSettings copyWith(const Changes& changes) const;

    bool operator==(const AppSettings&) const = default;
};

// Where the settings record is kept. Operations are synchronous; a failure of
// the underlying store comes back as a Failure, never as a thrown exception.
class SettingsRepository {
public:
    virtual ~SettingsRepository() = default;
    virtual Result<AppSettings> load() = 0;
    virtual Result<> save(const AppSettings& settings) = 0;

    // The timestamp credentials of a store that keeps them apart from the
    // record (the desktop keyring). Read after load(), never on the GUI
    // thread: the keyring may first ask the user to unlock it. nullopt when
    // the credentials that load() returned stand.
    struct Credentials {
        std::string username;
        std::string password;
    };
    virtual std::optional<Credentials> loadSecrets() { return std::nullopt; }
    // Where the last load or save kept the credentials.
    virtual CredentialStorage credentialStorage() const { return CredentialStorage::obfuscatedFile; }
};

}  // namespace korvessa
