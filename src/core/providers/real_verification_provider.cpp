#include "core/providers/real_verification_provider.h"

#include <algorithm>

#include "core/base/file_util.h"
#include "core/pki/certificate_parts.h"
#include "core/cms/cms_verifier.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_extractor.h"
#include "core/pki/x509_parser.h"
#include "core/xml/xades_verifier.h"
#include "core/net/revocation_fetch.h"
#include "core/providers/mock_verification_provider.h"
#include "core/providers/trusted_certificate_store.h"

namespace korvessa {
namespace fs = std::filesystem;
using crypto::ChainBuildResult;
using crypto::RevocationStatus;

namespace {

CertificateChainInfo chainInfoOf(const ChainBuildResult& chain) {
    CertificateChainInfo info;
    for (const auto& c : chain.certificates) info.certificates.push_back(c.info);
    info.isComplete = chain.isComplete;
    info.isTrusted = chain.isTrusted;
    info.trustAnchor = chain.trustAnchor;
    return info;
}

ByteView withoutLeadingZeros(ByteView v) {
    while (v.size() > 1 && v[0] == 0x00) v = v.subspan(1);
    return v;
}

// Text form of whatever a verification step raised.
std::string errorText(const std::exception& e) {
    if (auto* p = dynamic_cast<const crypto::PadesExtractException*>(&e)) return p->toString();
    if (auto* c = dynamic_cast<const crypto::CmsParseException*>(&e)) return c->toString();
    return e.what();
}

}  // namespace

RealVerificationProvider::RealVerificationProvider()
    : RealVerificationProvider(Options{[] { return TrustedCertificateStore::loadFromAssets(); },
                                       net::revocationFetch(), std::make_shared<MockVerificationProvider>()}) {}

RealVerificationProvider::RealVerificationProvider(Options options) : m_options(std::move(options)) {}

Result<VerificationResult> RealVerificationProvider::verify(const VerificationRequest& request) {
    try {
        if (_isMockSignature(request)) return m_options.mockVerifier->verify(request);
        switch (_inferSignatureType(request)) {
            case SignatureType::pades: return _verifyPades(request);
            case SignatureType::xades: return _verifyXades(request);
            case SignatureType::cades: return _verifyCades(request);
        }
        return VerificationException("Verification failed: unknown signature type");
    } catch (const std::exception& e) {
        return VerificationException("Verification failed: " + errorText(e));
    }
}

bool RealVerificationProvider::_isMockSignature(const VerificationRequest& request) {
    return MockVerificationProvider::looksLikeMockSignatureFile(request.signatureFilePath.value_or(request.filePath));
}

SignatureType RealVerificationProvider::_inferSignatureType(const VerificationRequest& request) {
    if (request.signatureType != SignatureType::cades) return request.signatureType;
    const std::string lower = toLowerAscii(request.filePath);
    if (endsWith(lower, ".pdf")) return SignatureType::pades;
    if (endsWith(lower, ".xml")) return SignatureType::xades;
    return SignatureType::cades;
}

fs::path RealVerificationProvider::_stripSignatureExtension(const fs::path& path) {
    const std::string s = path.string();
    return s.substr(0, s.size() - 4);
}

std::string RealVerificationProvider::_statusMessage(VerificationStatus status,
                                                     const std::optional<CertificateInfo>& signer) {
    switch (status) {
        case VerificationStatus::valid:
            return "Signature is valid (signer: " + (signer ? signer->subjectCN() : std::string("unknown signer")) + ").";
        case VerificationStatus::invalid: return "Signature is INVALID.";
        case VerificationStatus::indeterminate: return "Signature could not be conclusively verified.";
        case VerificationStatus::error: return "Verification produced an error.";
    }
    return "Verification produced an error.";
}

Result<VerificationResult> RealVerificationProvider::_verifyCades(const VerificationRequest& request) {
    fs::path signaturePath;
    fs::path contentPath;
    if (request.signatureFilePath) {
        signaturePath = *request.signatureFilePath;
        contentPath = request.filePath;
    } else {
        const std::string lower = toLowerAscii(request.filePath);
        if (!endsWith(lower, ".p7s") && !endsWith(lower, ".sig"))
            return VerificationException("CAdES verification requires a detached signature (.p7s) file.");
        signaturePath = request.filePath;
        contentPath = _stripSignatureExtension(request.filePath);
        std::error_code ec;
        if (!fs::exists(contentPath, ec))
            return VerificationException("Original file not found next to the signature: " + contentPath.string());
    }
    const Bytes cms = readFileBytes(signaturePath);
    return _runCmsVerification(cms, [&](HashAlgorithm alg) { return crypto::digestFile(contentPath.string(), alg); });
}

Result<VerificationResult> RealVerificationProvider::_verifyPades(const VerificationRequest& request) {
    const fs::path pdf = request.filePath;
    if (!crypto::PadesExtractor::looksLikePdfFile(pdf))
        return VerificationException(std::string(crypto::PadesExtractor::kNotPdfMessage));
    const crypto::PadesSignatureLocation location = crypto::PadesExtractor::locate(pdf);
    auto result = _runCmsVerification(
        location.cms, [&](HashAlgorithm alg) { return crypto::PadesExtractor::digestSignedContent(pdf, location, alg); });
    if (result.isFailure()) return result;

    // The signature must cover what a reader shows: the ranges around exactly
    // the /Contents string, and nothing appended after the signed revision.
    VerificationResult r = std::move(result).value();
    const crypto::PadesCoverage coverage = crypto::PadesExtractor::coverage(location);
    if (!coverage.rangesMatchContents) r.errors.emplace_back(crypto::PadesExtractor::kRangeMismatchError);
    if (coverage.bytesAfterSignedRevision > 0)
        r.warnings.push_back(crypto::PadesExtractor::changedAfterSigningWarning(coverage.bytesAfterSignedRevision));
    if (!r.errors.empty())
        r.status = VerificationStatus::invalid;
    else if (coverage.bytesAfterSignedRevision > 0)
        r.status = VerificationStatus::indeterminate;
    r.message = _statusMessage(r.status, r.signerCertificate);
    return Success<VerificationResult>{std::move(r)};
}

Result<VerificationResult> RealVerificationProvider::_runCmsVerification(ByteView cmsDer,
                                                                         const ContentDigest& contentDigest) {
    crypto::ParsedCms cms;
    try {
        cms = crypto::CmsParser::parse(cmsDer);
    } catch (const crypto::CmsParseException& e) {
        return VerificationException(e.what());
    }
    if (cms.signerInfos.empty()) return VerificationException("CMS has no SignerInfo.");
    if (cms.certificates.empty())
        return VerificationException("CMS does not embed any certificates; cannot identify signer.");

    const crypto::ParsedSignerInfo& signer = cms.signerInfos.front();
    const auto algorithm = crypto::CmsVerifier::hashAlgorithmForOid(signer.digestAlgorithmOid);
    if (!algorithm) return VerificationException("Unsupported digest algorithm OID: " + signer.digestAlgorithmOid);

    const auto signerDer = _findSignerCert(cms.certificates, signer);
    if (!signerDer) return VerificationException("Signer certificate not found in CMS by issuer+serial.");
    const CertificateInfo signerInfo = crypto::X509Parser::parse(*signerDer, "verified", {});

    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    const crypto::CmsSignerCheck check = crypto::CmsVerifier::checkSigner(signer, *algorithm, contentDigest(*algorithm),
                                                                          *signerDer);
    bool digestOk = false;
    if (!check.messageDigestPresent) {
        warnings.emplace_back("No messageDigest signed attribute present.");
    } else if (!check.messageDigestMatches) {
        errors.emplace_back("Content hash does not match the signed messageDigest.");
    } else {
        digestOk = true;
    }
    bool signatureOk = false;
    if (!check.signedAttributesPresent) {
        errors.emplace_back("Signed attributes missing — cannot verify CMS signature without them.");
    } else if (!check.signatureValid) {
        errors.emplace_back("Signature did not verify against the signer's public key.");
    } else {
        signatureOk = true;
    }

    std::vector<Bytes> candidates;
    for (const auto& c : cms.certificates)
        if (!_bytesEqual(c, *signerDer)) candidates.push_back(c);
    const ChainBuildResult chain =
        crypto::ChainValidator::buildChain(candidates, *signerDer, m_options.trustedCertificates());
    const PathVerdict path = _checkPath(chain, signer.signingTime, warnings, errors);
    if (signer.timestampToken) warnings.emplace_back("Signature contains a timestamp token (not yet validated).");

    VerificationResult r;
    if (signatureOk && digestOk && path.passed)
        r.status = VerificationStatus::valid;
    else
        r.status = errors.empty() ? VerificationStatus::indeterminate : VerificationStatus::invalid;
    r.signerCertificate = signerInfo;
    r.message = _statusMessage(r.status, r.signerCertificate);
    r.signingTime = signer.signingTime;
    r.isTimestamped = signer.timestampToken.has_value();
    r.isCertificateTrusted = path.trusted;
    r.isSignatureValid = signatureOk && digestOk;
    r.revocation = path.revocation;
    r.warnings = std::move(warnings);
    r.errors = std::move(errors);
    r.chain = chainInfoOf(chain);
    return Success<VerificationResult>{std::move(r)};
}

Result<VerificationResult> RealVerificationProvider::_verifyXades(const VerificationRequest& request) {
    const crypto::XadesVerifyResult xml = crypto::XadesVerifier::verifyFile(request.filePath);
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    if (!xml.referencesValid) errors.insert(errors.end(), xml.errors.begin(), xml.errors.end());

    VerificationResult r;
    PathVerdict path;
    if (!xml.certificate) {
        errors.emplace_back("No X509Certificate found in <ds:KeyInfo>.");
    } else {
        const CertificateInfo signer = crypto::X509Parser::parse(*xml.certificate, "verified", {});
        const ChainBuildResult chain =
            crypto::ChainValidator::buildChain({}, *xml.certificate, m_options.trustedCertificates());
        path = _checkPath(chain, xml.signingTime, warnings, errors);
        r.signerCertificate = signer;
        r.chain = chainInfoOf(chain);
        r.revocation = path.revocation;
    }

    // An untrusted signer is not valid in any format: a self-made certificate
    // would otherwise make any enveloping signature read VALID.
    if (xml.signatureValid && xml.referencesValid && path.passed)
        r.status = VerificationStatus::valid;
    else
        r.status = errors.empty() ? VerificationStatus::indeterminate : VerificationStatus::invalid;
    r.message = _statusMessage(r.status, r.signerCertificate);
    r.signingTime = xml.signingTime;
    r.isTimestamped = false;
    r.isCertificateTrusted = path.trusted;
    r.isSignatureValid = xml.signatureValid && xml.referencesValid;
    r.warnings = std::move(warnings);
    r.errors = std::move(errors);
    return Success<VerificationResult>{std::move(r)};
}

RealVerificationProvider::PathVerdict RealVerificationProvider::_checkPath(const ChainBuildResult& chain,
                                                                          std::optional<DateTime> signingTime,
                                                                          std::vector<std::string>& warnings,
                                                                          std::vector<std::string>& errors) const {
    // RFC 5280 6.1 at the time the signature claims, never later than now: a
    // certificate that expired since is a warning of checkPath, not valid.
    const DateTime present = now();
    const DateTime at = signingTime ? std::min(*signingTime, present) : present;
    _annotateChainWarnings(chain, warnings);
    errors.insert(errors.end(), chain.errors.begin(), chain.errors.end());
    const crypto::PathCheck check = crypto::ChainValidator::checkPath(chain, at, present);
    errors.insert(errors.end(), check.errors.begin(), check.errors.end());
    warnings.insert(warnings.end(), check.warnings.begin(), check.warnings.end());

    // Only a chain that reached a trusted anchor through verified links may
    // make us call the hosts its certificates name.
    std::vector<Bytes> members;
    for (const auto& c : chain.certificates) members.push_back(c.der);
    const crypto::ChainRevocation revocation = _safeCheckRevocation(members, chain.isTrusted && check.errors.empty());
    _annotateRevocation(revocation, warnings, errors);

    PathVerdict verdict;
    verdict.trusted = chain.isTrusted && check.passed();
    verdict.passed = verdict.trusted && revocation.outcome != crypto::RevocationOutcome::revoked &&
                     revocation.outcome != crypto::RevocationOutcome::unknown;
    verdict.revocation = RevocationSummary{std::string(crypto::revocationOutcomeName(revocation.outcome)),
                                           revocation.reason};
    return verdict;
}

crypto::ChainRevocation RealVerificationProvider::_safeCheckRevocation(const std::vector<Bytes>& chain,
                                                                       bool contact) const {
    try {
        return crypto::RevocationChecker::checkChain(chain, contact, m_options.fetch);
    } catch (const std::exception& e) {
        crypto::ChainRevocation failed;
        failed.reason = std::string("Revocation check threw: ") + e.what();
        failed.statuses.push_back(RevocationStatus::notChecked(failed.reason));
        return failed;
    }
}

std::optional<Bytes> RealVerificationProvider::_findSignerCert(const std::vector<Bytes>& certificates,
                                                               const crypto::ParsedSignerInfo& signer) {
    for (const auto& der : certificates) {
        try {
            (void)crypto::X509Parser::parse(der, "lookup", {});
        } catch (const std::exception&) {
            continue;
        }
        const auto parts = crypto::splitCertificate(der);
        if (!parts) continue;
        // Serial numbers compare as integers: a redundant leading zero octet
        // on either side does not matter.
        if (!_bytesEqual(withoutLeadingZeros(parts->serialNumber.content), withoutLeadingZeros(signer.serialNumber)))
            continue;
        if (_bytesEqual(parts->issuer.encoding, signer.issuerDer)) return der;
    }
    return std::nullopt;
}

bool RealVerificationProvider::_bytesEqual(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void RealVerificationProvider::_annotateRevocation(const crypto::ChainRevocation& revocation,
                                                   std::vector<std::string>& warnings, std::vector<std::string>& errors) {
    if (revocation.statuses.empty()) {
        warnings.push_back(revocation.reason);
        return;
    }
    for (std::size_t i = 0; i < revocation.statuses.size(); ++i) {
        const RevocationStatus& status = revocation.statuses[i];
        // The signer's texts stand alone; a CA's name its place in the chain.
        const std::string at = i == 0 ? "" : " at chain position " + std::to_string(i);
        if (status.revoked) {
            errors.push_back("Certificate" + at + " is REVOKED via " + status.source + ": " + status.detail);
        } else if (!status.checked) {
            const std::string text = "Revocation not checked" + (i == 0 ? "" : " for the certificate" + at) + ": " +
                                     status.detail;
            if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
        }
    }
}

void RealVerificationProvider::_annotateChainWarnings(const ChainBuildResult& chain, std::vector<std::string>& warnings) {
    if (!chain.isComplete) warnings.emplace_back("Certificate chain is incomplete.");
    if (!chain.isTrusted) warnings.emplace_back("Chain does not anchor to a trusted CA.");
    warnings.insert(warnings.end(), chain.warnings.begin(), chain.warnings.end());
}

}  // namespace korvessa
