#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_paths.h"
#include "core/domain/providers.h"
#include "core/providers/mock_constants.h"
#include "core/store/app_settings.h"

namespace korvessa::cli {

// Exit status of every command.
enum ExitCode { kSuccess = 0, kInvalid = 1, kIndeterminate = 2, kError = 3 };

// The providers one command works with.
struct ProviderSet {
    std::shared_ptr<TokenProvider> tokens;
    std::shared_ptr<CertificateProvider> certificates;
    std::shared_ptr<SigningProvider> signer;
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
    // Writes them back through the same repository the window uses.
    std::function<Result<>(const AppSettings&)> saveSettings;
    // The host executable the browser manifests name (korvessa-host beside
    // this tool when empty).
    std::string hostExecutable;
    // Providers for a PKCS#11 module path and the timestamp settings.
    std::function<Result<ProviderSet>(const std::string& modulePath, const AppSettings& settings)> nativeProviders;
    // The verifier for a --trusted folder (the packaged anchors without one);
    // in mock mode it also accepts the mock provider's signatures.
    std::function<std::shared_ptr<VerificationProvider>(const std::optional<std::string>& trustedDir, bool mockMode)>
        verifier;
    // Lists the PKCS#11 drivers found on this machine, one JSON object each.
    std::function<Result<Json>()> scanDrivers;
    mock::Delays mockDelays{};
};

int run(const std::vector<std::string>& args, Context& ctx);

// Reads a line from the controlling terminal with echo switched off.
std::optional<SecureBuffer> askSecretOnTerminal(const std::string& prompt);

}  // namespace korvessa::cli
