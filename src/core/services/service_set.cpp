#include "core/services/service_set.h"

#include "core/net/revocation_fetch.h"
#include "core/providers/mock_certificate_provider.h"
#include "core/providers/mock_signing_provider.h"
#include "core/providers/mock_token_provider.h"
#include "core/providers/mock_verification_provider.h"
#include "core/providers/pkcs11_signing_provider.h"
#include "core/providers/real_verification_provider.h"
#include "core/store/timestamp_consent.h"

namespace korvessa {
namespace {

// Credentials go to the timestamp server only where the user agreed to send
// them: an http:// server reads them in the clear (see timestamp_consent).
// The Kamu SM identity asks the same yes: it carries no password, but it
// pairs a known plaintext (the imprint in the request body) with its
// encryption under a key of only 100 PBKDF2 rounds, so whoever reads it
// can try passwords offline at speed.
TimestampServer _timestampServer(const AppSettings& settings) {
    TimestampServer server{settings.timestampServerUrl, settings.timestampUsername, settings.timestampPassword,
                           settings.timestampAuth};
    const bool refused = settings.timestampServerUrl && !timestamp_consent::mayUseBasicAuth(
                                                            *settings.timestampServerUrl, settings.timestampPlainHttpAnswers);
    if (refused || settings.timestampAuth == TimestampAuth::none) {
        server.username.reset();
        server.password.reset();
        server.auth = TimestampAuth::none;
    }
    return server;
}

}  // namespace

std::shared_ptr<VerificationProvider> buildVerifier(ProviderType providerType, const ServiceOptions& options,
                                                    std::shared_ptr<TrustedCertificateStore> anchors) {
    if (!anchors) {
        anchors = options.trustedOverride ? TrustedCertificateStore::forDirectory(*options.trustedOverride)
                                          : TrustedCertificateStore::forAssets(options.assetRoots, options.downloadedAnchors);
    }
    RealVerificationProvider::Options verification;
    verification.trustedCertificates = [anchors] { return anchors->certificates(); };
    verification.fetch = options.fetch ? options.fetch : net::revocationFetch();
    // A hand-written mock signature reads VALID only in mock mode.
    if (providerType == ProviderType::mock) verification.mockVerifier = std::make_shared<MockVerificationProvider>();
    return std::make_shared<RealVerificationProvider>(std::move(verification));
}

ServiceSet buildServices(const AppSettings& settings, const ServiceOptions& options, const ServiceSet& keep) {
    ServiceSet set;
    set.settings = settings;
    set.modules = keep.modules ? keep.modules : std::make_shared<Pkcs11ModuleRegistry>(options.diagnostics);
    set.anchors = keep.anchors;
    if (!set.anchors) {
        set.anchors = options.trustedOverride ? TrustedCertificateStore::forDirectory(*options.trustedOverride)
                                              : TrustedCertificateStore::forAssets(options.assetRoots, options.downloadedAnchors);
    }
    // The verifier follows the provider type (see buildVerifier).
    if (keep.settings.providerType == settings.providerType) set.verifier = keep.verifier;
    if (!set.verifier) set.verifier = buildVerifier(settings.providerType, options, set.anchors);

    if (settings.providerType == ProviderType::mock) {
        set.tokens = std::make_shared<MockTokenProvider>(options.mockDelays);
        set.certificates = std::make_shared<MockCertificateProvider>(options.mockDelays);
        set.signer = std::make_shared<MockSigningProvider>(options.mockDelays);
        return set;
    }

    if (keep.pkcs11 && keep.pkcs11->libraryPath() == settings.pkcs11LibraryPath && keep.modules == set.modules)
        set.pkcs11 = keep.pkcs11;
    else
        set.pkcs11 = std::make_shared<Pkcs11TokenProvider>(settings.pkcs11LibraryPath, set.modules);
    set.tokens = set.pkcs11;
    set.certificates = set.pkcs11;
    set.signer = std::make_shared<Pkcs11SigningProvider>(
        set.pkcs11,
        _timestampServer(settings),
        ValidationSources{[anchors = set.anchors] { return anchors->certificates(); }, net::revocationFetch()});
    return set;
}

}  // namespace korvessa
