#include "cli/default_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QSettings>
#include <QString>

#include "app/qsettings_key_value_store.h"
#include "cli/cli_pin.h"
#include "core/base/asset_locator.h"
#include "core/base/platform_paths.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/net/revocation_fetch.h"
#include "core/net/tsa_client.h"
#include "core/providers/trusted_certificate_store.h"
#include "core/services/service_set.h"
#include "core/store/shared_prefs_settings_repository.h"
#include "core/store/timestamp_consent.h"
#include "core/trust/trust_store_service.h"

namespace korvessa::cli {
namespace {

// The anchors of the trust list downloaded in the window, beside the
// packaged ones: what `verify` trusts, and so what signing and extending at
// LT/LTA must reach.
std::vector<CertificateInfo> downloadedAnchors() {
    return TrustStoreService(TrustStoreService::defaultConfig(hostPlatform(), processEnvironment())).anchors();
}

// Keys the settings repository reads as numbers; text there means the file
// was damaged (or edited by hand) and the repository would quietly use the
// default, which for the provider is the simulated token.
bool storedTypesWrong(const KeyValueStore& store) {
    namespace keys = settings_keys;
    for (const char* key : {keys::kProvider, keys::kHashAlgorithm, keys::kSignatureLevel, keys::kPadesProfile})
        if (store.contains(key) && !store.getInt(key)) return true;
    return false;
}

SettingsFileReport inspectSettingsFile() {
    SettingsFileReport report;
    // The macOS user defaults belong to the preferences daemon, which keeps
    // them consistent and private.
    if (hostPlatform() == Platform::macos) return report;
    const QSettingsKeyValueStore store;
    report.file = store.fileName();
    struct stat st {};
    if (::stat(report.file.c_str(), &st) != 0) {
        report.unreadable = errno != ENOENT;  // a fresh installation has none
        return report;
    }
    if (!S_ISREG(st.st_mode) || ::access(report.file.c_str(), R_OK) != 0) {
        report.unreadable = true;
        return report;
    }
    report.writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
    QSettings raw(QString::fromStdString(report.file), QSettings::IniFormat);
    (void)raw.allKeys();
    report.damaged = raw.status() != QSettings::NoError || storedTypesWrong(store);
    return report;
}

}  // namespace

Context defaultContext(std::ostream& out, std::ostream& err) {
    Context ctx{out, err};
    ctx.askSecret = askSecretOnTerminal;
    // The window's own preferences store, so both see one set of settings.
    ctx.loadSettings = [] {
        SharedPrefsSettingsRepository repository(std::make_shared<QSettingsKeyValueStore>());
        return repository.load();
    };
    ctx.inspectSettingsFile = inspectSettingsFile;
    ctx.saveSettings = [](const AppSettings& settings) {
        SharedPrefsSettingsRepository repository(std::make_shared<QSettingsKeyValueStore>());
        return repository.save(settings);
    };
    ctx.nativeProviders = [](const std::string& modulePath, const AppSettings& settings,
                             const pkcs11::DiagnosticSink& diagnostics) -> Result<ProviderSet> {
        // One provider serves tokens, certificates and signing, so a login
        // made for one is seen by the others.
        AppSettings native = settings;
        native.providerType = ProviderType::native;
        native.pkcs11LibraryPath = modulePath.empty() ? std::nullopt : std::optional<std::string>(modulePath);
        ServiceOptions options;
        options.diagnostics = diagnostics;
        // LT and LTA need the anchors the chain must reach: the ones
        // `verify` trusts, so that what is signed here verifies there.
        options.assetRoots = AssetLocator::roots();
        options.downloadedAnchors = downloadedAnchors;
        const ServiceSet set = buildServices(native, options);
        return Success<ProviderSet>{{set.tokens, set.certificates, set.signer}};
    };
    ctx.scanDrivers = [] {
        std::vector<DriverEntry> list;
        for (const auto& d : Pkcs11AutoDetector::scanForDrivers()) {
            // A compatible module matches this process (or could not be told).
            const ArchCheck arch = NativeLibraryArch::check(d.path);
            const std::string fileArch =
                arch.fileArch.value_or(arch.loadable() ? NativeLibraryArch::hostArch() : "unknown");
            std::string reason;
            if (!d.compatible)
                reason = "built for " + d.fileArch.value_or(fileArch) + ", but this program runs as " +
                         d.hostArch.value_or(NativeLibraryArch::hostArch());
            list.push_back(DriverEntry{d.name, d.vendor, d.path, d.compatible, fileArch, reason});
        }
        return list;
    };
    ctx.extenderSources = [](const std::optional<std::string>& trustedDir, const AppSettings& settings,
                             const std::string& tsaUrl) {
        // The anchors `verify` trusts, so that what extend accepts verifies.
        const auto store =
            trustedDir ? TrustedCertificateStore::forDirectory(*trustedDir)
                       : TrustedCertificateStore::forAssets(AssetLocator::roots(), downloadedAnchors);
        SignatureExtender::Sources sources;
        sources.trustedCertificates = [store] { return store->certificates(); };
        sources.fetch = net::revocationFetch();
        const std::string username = settings.timestampUsername.value_or("");
        const std::string password = settings.timestampPassword.value_or("");
        // The account as the settings say it goes: Basic needs a user name,
        // and a plain http:// server gets the stored account only after the
        // user's yes for it, as when signing.
        const bool refused = !timestamp_consent::mayUseBasicAuth(tsaUrl, settings.timestampPlainHttpAnswers);
        const TimestampAuth scheme = refused || (settings.timestampAuth == TimestampAuth::basic && username.empty())
                                         ? TimestampAuth::none
                                         : settings.timestampAuth;
        sources.timestamp = [tsaUrl, username, password, scheme](ByteView imprint, HashAlgorithm algorithm) {
            auto token = net::TsaClient::requestTimestamp(imprint, algorithm, tsaUrl,
                                                          net::TsaAuthentication{scheme, username, password});
            if (token.isFailure()) throw ExtendError("TSA request failed: " + token.exception().message());
            return std::move(token).value();
        };
        return sources;
    };
    ctx.verifier = [](const std::optional<std::string>& trustedDir,
                      bool mockMode) -> std::shared_ptr<VerificationProvider> {
        ServiceOptions options;
        options.assetRoots = AssetLocator::roots();
        // --trusted DIR replaces the packaged anchors for this run.
        if (trustedDir) options.trustedOverride = *trustedDir;
        options.downloadedAnchors = downloadedAnchors;
        return buildVerifier(mockMode ? ProviderType::mock : ProviderType::native, options);
    };
    return ctx;
}

}  // namespace korvessa::cli
