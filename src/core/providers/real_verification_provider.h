#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pki/chain_validator.h"
#include "core/cms/cms_parser.h"
#include "core/cms/timestamp_verifier.h"
#include "core/pki/revocation_checker.h"
#include "core/pdf/pdf_revisions.h"
#include "core/domain/providers.h"
#include "core/xml/xades_verifier.h"

namespace korvessa {

// The verification provider of both provider types: it recognises the
// format, checks the signature value and the signed content, builds the
// signer's chain to the trusted CAs and asks about revocation, then condenses
// everything into one verdict. Mock signatures go to the mock verifier in
// mock mode and are no real signature outside it.
class RealVerificationProvider : public VerificationProvider {
public:
    struct Options {
        // The trust anchors, loaded again for every verification.
        std::function<std::vector<CertificateInfo>()> trustedCertificates;
        // OCSP and CRL transport (plain HTTP client, system trust).
        crypto::HttpFetch fetch;
        // Set in mock mode only (the saved provider type is mock, or the user
        // asked for it): the verifier of the mock signing provider's files.
        // Left null, a mock signature is INDETERMINATE: anybody can write one.
        std::shared_ptr<VerificationProvider> mockVerifier;
    };

    // The text a mock signature gets outside mock mode.
    static constexpr const char* kMockSignatureWarning = "Mock signature — not a real signature.";

    // A detached signature (.p7s, an XML signature beside its document) is
    // small; a file past this is refused before it is read.
    static constexpr std::uint64_t kMaxSignatureFileBytes = std::uint64_t{64} << 20;

    RealVerificationProvider();  // packaged anchors, real network, not in mock mode
    explicit RealVerificationProvider(Options options);

    Result<VerificationResult> verify(const VerificationRequest& request) override;

    static bool _isMockSignature(const VerificationRequest& request);
    // The format the caller named; else the one the signature file has (a
    // detached signature is CAdES unless it is XML, whatever the document
    // is); else the one the document's extension names.
    static SignatureType _inferSignatureType(const VerificationRequest& request);
    static std::filesystem::path _stripSignatureExtension(const std::filesystem::path& path);
    static std::string _statusMessage(VerificationStatus status, const std::optional<CertificateInfo>& signer);

private:
    // Digest of the signed content by the signer's algorithm; streamed so
    // that a large document is never held in memory.
    using ContentDigest = std::function<Bytes(HashAlgorithm)>;

    // The verdict on a mock signature outside mock mode; nullopt when the file
    // is not one after all and the real verification should read it.
    static std::optional<VerificationResult> _mockSignatureVerdict(const VerificationRequest& request);
    Result<VerificationResult> _verifyCades(const VerificationRequest& request);
    Result<VerificationResult> _verifyPades(const VerificationRequest& request);
    Result<VerificationResult> _verifyXades(const VerificationRequest& request);
    // The verdict on one XML signature: its own findings, certificate, chain
    // and revocation.
    VerificationResult _judgeXades(const crypto::XadesVerifyResult& xml);
    // Every SignerInfo is verified; the verdict is VALID only when each is.
    // `store`, a PDF's document security store, adds certificates and
    // revocation answers asked before the network; `claimedTime`, a PDF
    // signature dictionary's /M, stands in for a missing signing-time
    // attribute; `laterProof`, the time a later PDF document timestamp
    // proves, stands in for a missing signature timestamp.
    Result<VerificationResult> _runCmsVerification(ByteView cms, const ContentDigest& contentDigest,
                                                   const crypto::DssContents* store = nullptr,
                                                   std::optional<DateTime> claimedTime = std::nullopt,
                                                   std::optional<DateTime> laterProof = std::nullopt);
    // `cmsDer` and `signerIndex` locate the SignerInfo for its archive
    // timestamps, which cover its encoding.
    Result<VerificationResult> _verifySignerInfo(const crypto::ParsedCms& cms, const crypto::ParsedSignerInfo& signer,
                                                 const ContentDigest& contentDigest, ByteView cmsDer,
                                                 std::size_t signerIndex, const crypto::DssContents* store,
                                                 std::optional<DateTime> claimedTime,
                                                 std::optional<DateTime> laterProof);
    // One verdict of several signers': the worst status, every text marked
    // with its signer's number, the first signer's certificate and chain.
    static VerificationResult _combineSignerVerdicts(std::vector<VerificationResult> verdicts);

    // What the chain and its revocation say, both formats alike.
    struct PathVerdict {
        bool trusted = false;  // anchored, and every rule of the path holds
        bool passed = false;   // trusted, and revocation neither revoked nor unanswered
        std::optional<RevocationSummary> revocation;
    };
    // Validation data the signature carries, asked before the network.
    using EmbeddedRevocation = crypto::EmbeddedRevocation;
    // Adds the chain's, the path rules' and revocation's warnings and errors.
    // `provenTime`, a valid timestamp's time, is when the chain is judged.
    PathVerdict _checkPath(const crypto::ChainBuildResult& chain, std::optional<DateTime> signingTime,
                           std::optional<DateTime> provenTime, std::vector<std::string>& warnings,
                           std::vector<std::string>& errors, const EmbeddedRevocation& embedded) const;
    // With `provenTime`, embedded answers and revocations are judged at that
    // time (RevocationChecker::checkChain).
    crypto::ChainRevocation _safeCheckRevocation(const std::vector<Bytes>& chain, bool contact,
                                                 const EmbeddedRevocation& embedded,
                                                 std::optional<DateTime> provenTime) const;
    static void _annotateTimestamp(const std::optional<crypto::TimestampCheck>& stamp,
                                   std::vector<std::string>& warnings, std::vector<std::string>& errors,
                                   const std::string& label = "Timestamp: ");
    static void _recordTimestamp(const std::optional<crypto::TimestampCheck>& stamp, VerificationResult& r);

    static std::optional<Bytes> _findSignerCert(const std::vector<Bytes>& certificates,
                                                const crypto::ParsedSignerInfo& signer);
    static bool _bytesEqual(ByteView a, ByteView b);
    // What the signed attributes bind besides the content (the signer's
    // certificate); false with an error or warning when a binding fails.
    static bool _checkSignedAttributes(const crypto::ParsedCms& cms, const crypto::ParsedSignerInfo& signer,
                                       ByteView signerDer, std::vector<std::string>& warnings,
                                       std::vector<std::string>& errors);
    static void _annotateRevocation(const crypto::ChainRevocation& revocation, std::vector<std::string>& warnings,
                                    std::vector<std::string>& errors);
    static void _annotateChainWarnings(const crypto::ChainBuildResult& chain, std::vector<std::string>& warnings);

    Options m_options;
};

}  // namespace korvessa
