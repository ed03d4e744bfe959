#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/domain/providers.h"
#include "core/pkcs11/pkcs11_diagnostics.h"
#include "core/pki/revocation_checker.h"
#include "core/providers/mock_constants.h"
#include "core/providers/pkcs11_module_registry.h"
#include "core/providers/pkcs11_token_provider.h"
#include "core/providers/trusted_certificate_store.h"
#include "core/store/app_settings.h"

namespace korvessa {

// What the composition root needs beyond the settings.
struct ServiceOptions {
    // Where the packaged trust anchors are looked for, in order.
    std::vector<std::filesystem::path> assetRoots;
    // Replaces the packaged anchors (korvessa-cli --trusted DIR).
    std::optional<std::filesystem::path> trustedOverride;
    // The downloaded trusted-CA list, trusted after the packaged anchors
    // (not with trustedOverride); empty: none.
    TrustedCertificateStore::Loader downloadedAnchors;
    // Receives the token layer's "[PKCS11]" lines; empty: stderr.
    pkcs11::DiagnosticSink diagnostics;
    mock::Delays mockDelays{};
    // OCSP and CRL transport; empty: the real network.
    crypto::HttpFetch fetch;
};

// One consistent set of services, owned by whoever holds it. Providers are
// shared: a job that took this set keeps its providers alive after the
// container has replaced them.
struct ServiceSet {
    AppSettings settings;
    std::shared_ptr<TokenProvider> tokens;
    std::shared_ptr<CertificateProvider> certificates;
    std::shared_ptr<SigningProvider> signer;
    // The real verifier in both provider types; it hands mock signatures to
    // the mock verifier itself.
    std::shared_ptr<VerificationProvider> verifier;
    // In native mode the one provider behind tokens, certificates and the
    // signer's token, so one login serves all three; null in mock mode.
    std::shared_ptr<Pkcs11TokenProvider> pkcs11;
    std::shared_ptr<Pkcs11ModuleRegistry> modules;
    std::shared_ptr<TrustedCertificateStore> anchors;
};

// Builds the services for `settings`. Parts of `keep` are reused: the module
// registry, the anchors and the verifier always, and the PKCS#11 provider
// when it serves the same module path (so a change of an unrelated setting
// keeps sessions and logins). Mock providers are always new.
ServiceSet buildServices(const AppSettings& settings, const ServiceOptions& options, const ServiceSet& keep = {});

// The verifier alone, for a caller that only verifies (korvessa-cli verify):
// the anchors of `options` and, for the mock provider type, the mock
// verifier behind it, as buildServices would give it; no token provider or
// module registry is made.
std::shared_ptr<VerificationProvider> buildVerifier(ProviderType providerType, const ServiceOptions& options,
                                                    std::shared_ptr<TrustedCertificateStore> anchors = nullptr);

}  // namespace korvessa
