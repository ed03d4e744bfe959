#include "cli/default_context.h"

#include "app/qsettings_key_value_store.h"
#include "core/providers/mock_verification_provider.h"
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
    ctx.verifier = [](const std::optional<std::string>&) -> std::shared_ptr<VerificationProvider> {
        return std::make_shared<InterimVerificationProvider>();
    };
    return ctx;
}

}  // namespace korvessa::cli
