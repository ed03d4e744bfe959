#include "cli/default_context.h"

#include <nlohmann/json.hpp>

#include "app/qsettings_key_value_store.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/net/revocation_fetch.h"
#include "core/providers/mock_verification_provider.h"
#include "core/providers/real_verification_provider.h"
#include "core/providers/trusted_certificate_store.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "core/providers/pkcs11_token_provider.h"
#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa::cli {
Context defaultContext(std::ostream& out, std::ostream& err) {
    Context ctx{out, err};
    ctx.askSecret = askSecretOnTerminal;
    // The window's own preferences store, so both see one set of settings.
    ctx.loadSettings = [] {
        SharedPrefsSettingsRepository repository(std::make_shared<QSettingsKeyValueStore>());
        return repository.load();
    };
    ctx.nativeProviders = [](const std::string& modulePath, const AppSettings& settings) -> Result<ProviderSet> {
        // One provider serves tokens, certificates and signing, so a login
        // made for one is seen by the others.
        auto provider = std::make_shared<Pkcs11TokenProvider>(
            modulePath.empty() ? std::nullopt : std::optional<std::string>(modulePath));
        auto signer = std::make_shared<Pkcs11SigningProvider>(
            provider, TimestampServer{settings.timestampServerUrl, settings.timestampUsername,
                                      settings.timestampPassword});
        return Success<ProviderSet>{{provider, provider, signer}};
    };
    ctx.scanDrivers = []() -> Result<Json> {
        Json list = Json::array();
        for (const auto& d : Pkcs11AutoDetector::scanForDrivers()) {
            Json j;
            j["vendor"] = d.vendor;
            j["path"] = d.path;
            // A compatible module matches this process (or could not be told).
            const ArchCheck arch = NativeLibraryArch::check(d.path);
            j["arch"] = arch.fileArch.value_or(arch.compatible ? NativeLibraryArch::hostArch() : "unknown");
            j["compatible"] = d.compatible;
            list.push_back(j);
        }
        return Success<Json>{list};
    };
    ctx.verifier = [](const std::optional<std::string>& trustedDir,
                      bool mockMode) -> std::shared_ptr<VerificationProvider> {
        RealVerificationProvider::Options options;
        // --trusted DIR replaces the packaged anchors for this run.
        if (trustedDir)
            options.trustedCertificates = [dir = *trustedDir] { return TrustedCertificateStore::loadFromDirectory(dir); };
        else
            options.trustedCertificates = [] { return TrustedCertificateStore::loadFromAssets(); };
        options.fetch = net::revocationFetch();
        if (mockMode) options.mockVerifier = std::make_shared<MockVerificationProvider>();
        return std::make_shared<RealVerificationProvider>(std::move(options));
    };
    return ctx;
}

}  // namespace korvessa::cli
