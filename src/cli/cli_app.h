#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"
#include "core/domain/providers.h"
#include "core/pkcs11/pkcs11_diagnostics.h"
#include "core/providers/mock_constants.h"
#include "core/providers/signature_extender.h"
#include "core/store/app_settings.h"

namespace korvessa::cli {

// Exit status of every command.
enum ExitCode { kSuccess = 0, kInvalid = 1, kIndeterminate = 2, kError = 3 };

// The version of the JSON shapes this tool prints (docs/cli-json.md).
inline constexpr int kJsonFormatVersion = 1;

// The providers one command works with.
struct ProviderSet {
    std::shared_ptr<TokenProvider> tokens;
    std::shared_ptr<CertificateProvider> certificates;
    std::shared_ptr<SigningProvider> signer;
};

// What is wrong with the saved settings file, found before it is used.
struct SettingsFileReport {
    std::string file;
    // It cannot be read, or its contents do not parse: defaults are used.
    bool unreadable = false;
    bool damaged = false;
    // Another user may write it: the driver path in it is not loaded.
    bool writableByOthers = false;
};

// One PKCS#11 module found on this machine, as `drivers` lists it.
struct DriverEntry {
    std::string name;    // as the window shows it: "OpenSC — opensc-pkcs11.so"
    std::string vendor;
    std::string path;
    bool compatible = true;
    std::string arch;    // the module's architecture, or "unknown"
    std::string reason;  // why an incompatible module cannot be loaded
};

// What a command needs from the outside world; tests replace each part.
struct Context {
    Context(std::ostream& o, std::ostream& e) : out(o), err(e) {}

    std::ostream& out;
    std::ostream& err;
    EnvLookup env = processEnvironment();
    // Asks for a secret on the terminal without echo; nullopt when there is
    // no terminal or the user gave up.
    std::function<std::optional<SecureBuffer>(const std::string& prompt)> askSecret;
    // The saved settings of the window (the provider type and driver path).
    std::function<Result<AppSettings>()> loadSettings;
    // Looks at the settings file before it is read; empty: nothing to report.
    std::function<SettingsFileReport()> inspectSettingsFile;
    // Writes them back through the same repository the window uses.
    std::function<Result<>(const AppSettings&)> saveSettings;
    // The host executable the browser manifests name (korvessa-host beside
    // this tool when empty).
    std::string hostExecutable;
    // Providers for a PKCS#11 module path and the timestamp settings; the
    // token layer's trace goes to `diagnostics`.
    std::function<Result<ProviderSet>(const std::string& modulePath, const AppSettings& settings,
                                      const pkcs11::DiagnosticSink& diagnostics)>
        nativeProviders;
    // The verifier for a --trusted folder (the packaged anchors without one);
    // in mock mode it also accepts the mock provider's signatures.
    std::function<std::shared_ptr<VerificationProvider>(const std::optional<std::string>& trustedDir, bool mockMode)>
        verifier;
    // What `extend` collects with: the anchors of a --trusted folder (the
    // packaged ones without one), the revocation transport, and the timestamp
    // authority at `tsaUrl` with the saved credentials.
    std::function<SignatureExtender::Sources(const std::optional<std::string>& trustedDir, const AppSettings& settings,
                                             const std::string& tsaUrl)>
        extenderSources;
    // The PKCS#11 drivers found on this machine.
    std::function<std::vector<DriverEntry>()> scanDrivers;
    mock::Delays mockDelays{};
};

int run(const std::vector<std::string>& args, Context& ctx);

}  // namespace korvessa::cli
