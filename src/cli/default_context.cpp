#include "cli/default_context.h"

#include <nlohmann/json.hpp>

#include "app/qsettings_key_value_store.h"
#include "core/base/asset_locator.h"
#include "core/services/service_set.h"
#include "core/pkcs11/native_library_arch.h"
#include "core/pkcs11/pkcs11_auto_detector.h"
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
    ctx.saveSettings = [](const AppSettings& settings) {
        SharedPrefsSettingsRepository repository(std::make_shared<QSettingsKeyValueStore>());
        return repository.save(settings);
    };
    ctx.nativeProviders = [](const std::string& modulePath, const AppSettings& settings) -> Result<ProviderSet> {
        // One provider serves tokens, certificates and signing, so a login
        // made for one is seen by the others.
        AppSettings native = settings;
        native.providerType = ProviderType::native;
        native.pkcs11LibraryPath = modulePath.empty() ? std::nullopt : std::optional<std::string>(modulePath);
        const ServiceSet set = buildServices(native, ServiceOptions{});
        return Success<ProviderSet>{{set.tokens, set.certificates, set.signer}};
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
        ServiceOptions options;
        options.assetRoots = AssetLocator::roots();
        // --trusted DIR replaces the packaged anchors for this run.
        if (trustedDir) options.trustedOverride = *trustedDir;
        return buildVerifier(mockMode ? ProviderType::mock : ProviderType::native, options);
    };
    return ctx;
}

}  // namespace korvessa::cli
