#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pki/chain_validator.h"
#include "core/cms/cms_parser.h"
#include "core/pki/revocation_checker.h"
#include "core/domain/providers.h"

namespace korvessa {

// The verification provider of both provider types: it recognises the
// format, checks the signature value and the signed content, builds the
// signer's chain to the trusted CAs and asks about revocation, then condenses
// everything into one verdict. Mock signatures go to the mock verifier.
class RealVerificationProvider : public VerificationProvider {
public:
    struct Options {
        // The trust anchors, loaded again for every verification.
        std::function<std::vector<CertificateInfo>()> trustedCertificates;
        // OCSP and CRL transport (plain HTTP client, system trust).
        crypto::HttpFetch fetch;
        std::shared_ptr<VerificationProvider> mockVerifier;
    };

    RealVerificationProvider();  // packaged anchors, real network, mock verifier
    explicit RealVerificationProvider(Options options);

    Result<VerificationResult> verify(const VerificationRequest& request) override;

    static bool _isMockSignature(const VerificationRequest& request);
    static SignatureType _inferSignatureType(const VerificationRequest& request);
    static std::filesystem::path _stripSignatureExtension(const std::filesystem::path& path);
    static std::string _statusMessage(VerificationStatus status, const std::optional<CertificateInfo>& signer);

private:
    // Digest of the signed content by the signer's algorithm; streamed so
    // that a large document is never held in memory.
    using ContentDigest = std::function<Bytes(HashAlgorithm)>;

    Result<VerificationResult> _verifyCades(const VerificationRequest& request);
    Result<VerificationResult> _verifyPades(const VerificationRequest& request);
    Result<VerificationResult> _verifyXades(const VerificationRequest& request);
    Result<VerificationResult> _runCmsVerification(ByteView cms, const ContentDigest& contentDigest);

    // What the chain and its revocation say, both formats alike.
    struct PathVerdict {
        bool trusted = false;  // anchored, and every rule of the path holds
        bool passed = false;   // trusted, and revocation neither revoked nor unanswered
        std::optional<RevocationSummary> revocation;
    };
    // Adds the chain's, the path rules' and revocation's warnings and errors.
    PathVerdict _checkPath(const crypto::ChainBuildResult& chain, std::optional<DateTime> signingTime,
                           std::vector<std::string>& warnings, std::vector<std::string>& errors) const;
    crypto::ChainRevocation _safeCheckRevocation(const std::vector<Bytes>& chain, bool contact) const;

    static std::optional<Bytes> _findSignerCert(const std::vector<Bytes>& certificates,
                                                const crypto::ParsedSignerInfo& signer);
    static bool _bytesEqual(ByteView a, ByteView b);
    static void _annotateRevocation(const crypto::ChainRevocation& revocation, std::vector<std::string>& warnings,
                                    std::vector<std::string>& errors);
    static void _annotateChainWarnings(const crypto::ChainBuildResult& chain, std::vector<std::string>& warnings);

    Options m_options;
};

}  // namespace korvessa
