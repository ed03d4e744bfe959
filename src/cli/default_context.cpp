#include "cli/default_context.h"

#include <nlohmann/json.hpp>

#include "app/qsettings_key_value_store.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
#include "core/providers/mock_verification_provider.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "core/providers/pkcs11_token_provider.h"
#include "core/store/shared_prefs_settings_repository.h"

namespace korvessa::cli {
namespace {

// Hands mock signatures to the mock verifier. Real signatures need the CMS
// and XML verifiers, which this build does not have yet.
class InterimVerificationProvider : public VerificationProvider {
public:
    Result<VerificationResult> verify(const VerificationRequest& request) override {
        const std::string examined = request.signatureFilePath.value_or(request.filePath);
        if (MockVerificationProvider::looksLikeMockSignatureFile(examined))
            return MockVerificationProvider().verify(request);
        return VerificationException("Verification failed: only mock signatures can be verified by this build");
    }
};

}  // namespace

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
    ctx.verifier = [](const std::optional<std::string>&) -> std::shared_ptr<VerificationProvider> {
        return std::make_shared<InterimVerificationProvider>();
    };
    return ctx;
}

}  // namespace korvessa::cli
