#include "core/providers/real_verification_provider.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "core/base/file_util.h"
#include "core/pki/ca_issuers_fetcher.h"
#include "core/pki/certificate_parts.h"
#include "core/cms/cms_verifier.h"
#include "core/cms/cms_unsigned_attributes.h"
#include "core/cms/timestamp_verifier.h"
#include "core/crypto/digest.h"
#include "core/pdf/pades_extractor.h"
#include "core/pki/x509_parser.h"
#include "core/xml/xades_verifier.h"
#include "core/net/revocation_fetch.h"
#include "core/providers/mock_verification_provider.h"
#include "core/base/asset_locator.h"
#include "core/providers/trusted_certificate_store.h"

namespace korvessa {
namespace fs = std::filesystem;
using crypto::ChainBuildResult;
using crypto::RevocationStatus;

namespace {

constexpr std::string_view kSubjectKeyIdentifierOid = "2.5.29.14";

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

// A detached XML signature: ".xml", or a file whose first non-blank
// character (after a UTF-8 byte order mark) is "<". CMS DER begins with 0x30.
bool looksLikeXmlFile(const fs::path& path) {
    if (endsWith(toLowerAscii(path.string()), ".xml")) return true;
    std::ifstream in(path, std::ios::binary);
    char head[64];
    in.read(head, sizeof head);
    std::string_view text(head, static_cast<std::size_t>(in.gcount()));
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

std::string signatureTooLarge(const fs::path& path) {
    return "Signature file too large: " + path.string() + " (the limit is 64 MiB).";
}

// A SignerInfo that cannot be checked: its certificate or its algorithm
// is not at hand.
VerificationResult unchecked(std::string warning) {
    VerificationResult r;
    r.status = VerificationStatus::indeterminate;
    r.message = RealVerificationProvider::_statusMessage(r.status, std::nullopt);
    r.warnings.push_back(std::move(warning));
    return r;
}

// Folds one verdict into another: the worse status (invalid over
// indeterminate over valid), the signature valid only when both are, and the
// other's findings under `label`.
void mergeVerdict(VerificationResult& into, const VerificationResult& other, const std::string& label) {
    const auto rank = [](VerificationStatus s) {
        return s == VerificationStatus::invalid ? 2 : s == VerificationStatus::indeterminate ? 1 : 0;
    };
    if (rank(other.status) > rank(into.status)) into.status = other.status;
    into.isSignatureValid = into.isSignatureValid && other.isSignatureValid;
    for (const auto& w : other.warnings) into.warnings.push_back(label + w);
    for (const auto& e : other.errors) into.errors.push_back(label + e);
}

std::optional<DateTime> provenTime(const std::optional<crypto::TimestampCheck>& stamp) {
    return stamp && stamp->valid() ? stamp->genTime : std::nullopt;
}

// A revocation after the time a timestamp proves leaves the verdict as it
// is, but the user learns of it. `holder` names member 0 of the chain.
std::string revokedLater(const RevocationStatus& status, std::size_t position, const std::string& holder,
                         const std::string& proof) {
    const std::string who =
        position == 0 ? holder : "The certificate at chain position " + std::to_string(position);
    return who + " was revoked on " + formatUtcMinutes(status.revokedSince.value_or(DateTime{})) +
           ", after the time " + proof + " proves.";
}

// RFC 3161 4.1: a token is only as good as its authority's key, so the
// authority's chain is asked about revocation as the signer's is (the
// signature's own validation data first, then the chain's endpoints, bounded
// as for the signer). A revoked authority proves no time. An authority whose
// endpoints gave no answer is said, but its token still stands: the point of
// a long-term signature is that it outlives those endpoints.
void checkAuthorityRevocation(std::optional<crypto::TimestampCheck>& stamp, ByteView token,
                              const std::vector<Bytes>& pool, const std::vector<CertificateInfo>& trusted,
                              const crypto::HttpFetch& fetch, const crypto::EmbeddedRevocation& embedded) {
    if (!stamp || !stamp->valid() || !stamp->authorityCertificate) return;
    try {
        std::vector<Bytes> candidates = crypto::TimestampVerifier::certificatesOf(token);
        candidates.insert(candidates.end(), pool.begin(), pool.end());
        const ChainBuildResult chain =
            crypto::ChainValidator::buildChain(candidates, stamp->authorityCertificate->derBytes, trusted);
        if (!chain.isTrusted) return;
        std::vector<Bytes> members;
        for (const auto& m : chain.certificates) members.push_back(m.der);
        // Without a network only the file's own answers speak. The token's
        // own time is when its authority's chain is judged.
        const bool online = static_cast<bool>(fetch);
        const crypto::ChainRevocation revocation =
            crypto::RevocationChecker::checkChain(members, online, fetch, now(), embedded, stamp->genTime);
        for (std::size_t i = 0; i < revocation.statuses.size(); ++i)
            if (revocation.statuses[i].revokedAfterProvenTime)
                stamp->warnings.push_back("Timestamp authority: " +
                                          revokedLater(revocation.statuses[i], i, "The authority's certificate",
                                                       i == 0 ? "its token" : "the token"));
        if (revocation.outcome == crypto::RevocationOutcome::revoked) {
            stamp->outcome = crypto::TimestampCheck::Outcome::untrusted;
            stamp->warnings.push_back("Timestamp authority: " + revocation.reason);
        } else if (revocation.outcome == crypto::RevocationOutcome::unknown && online) {
            stamp->warnings.push_back("Timestamp authority: Revocation not checked: " + revocation.reason);
        }
    } catch (const std::exception&) {
        // What cannot be read here was judged by the token's own check.
    }
}

// The digests of every signature's byte ranges, made together in one pass
// the first time any is asked for, each under the algorithm its CMS names
// (a document timestamp's: its imprint's). An algorithm other than the
// named one costs a pass of its own.
class SignedRangeDigests {
public:
    SignedRangeDigests(std::filesystem::path pdf, const std::vector<crypto::PadesSignatureLocation>& locations)
        : m_pdf(std::move(pdf)), m_locations(locations) {}

    Bytes operator()(std::size_t index, HashAlgorithm algorithm) {
        if (!m_made) {
            m_made = true;
            for (const auto& location : m_locations)
                if (const auto named = namedAlgorithm(location)) m_requests.push_back({&location, *named});
            m_digests = crypto::PadesExtractor::digestSignedContents(m_pdf, m_requests);
        }
        const crypto::PadesSignatureLocation* const location = &m_locations[index];
        for (std::size_t i = 0; i < m_requests.size(); ++i)
            if (m_requests[i].location == location && m_requests[i].algorithm == algorithm) return m_digests[i];
        return crypto::PadesExtractor::digestSignedContent(m_pdf, *location, algorithm);
    }

private:
    static std::optional<HashAlgorithm> namedAlgorithm(const crypto::PadesSignatureLocation& location) {
        if (location.documentTimestamp) return crypto::TimestampVerifier::imprintAlgorithmOf(location.cms);
        try {
            const crypto::ParsedCms cms = crypto::CmsParser::parse(location.cms);
            // A PDF signature has one signer; others are rare enough to pay a pass each.
            if (cms.signerInfos.empty()) return std::nullopt;
            return crypto::CmsVerifier::hashAlgorithmForOid(cms.signerInfos.front().digestAlgorithmOid);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    std::filesystem::path m_pdf;
    const std::vector<crypto::PadesSignatureLocation>& m_locations;
    bool m_made = false;
    std::vector<crypto::PadesExtractor::DigestRequest> m_requests;
    std::vector<Bytes> m_digests;  // one per request
};

// A signature without a timestamp is not held back by one.
bool timestampHolds(const std::optional<crypto::TimestampCheck>& stamp) { return !stamp || stamp->valid(); }

// A document with several signatures shows the first; every other that is
// not valid brings the verdict down with it, its findings numbered.
void addFurtherSignature(VerificationResult& r, const VerificationResult& other, std::size_t number) {
    mergeVerdict(r, other, "Signature " + std::to_string(number) + ": ");
}

}  // namespace

RealVerificationProvider::RealVerificationProvider()
    : RealVerificationProvider(Options{[store = TrustedCertificateStore::forAssets(AssetLocator::roots())] {
                                           return store->certificates();
                                       },
                                       net::revocationFetch(), nullptr}) {}

RealVerificationProvider::RealVerificationProvider(Options options) : m_options(std::move(options)) {}

Result<VerificationResult> RealVerificationProvider::verify(const VerificationRequest& request) {
    try {
        // Before anything opens them: a FIFO or a device would block.
        requireRegularFile(request.filePath);
        if (request.signatureFilePath) requireRegularFile(*request.signatureFilePath);
        if (_isMockSignature(request)) {
            if (m_options.mockVerifier) return m_options.mockVerifier->verify(request);
            if (auto verdict = _mockSignatureVerdict(request)) return Success<VerificationResult>{std::move(*verdict)};
        }
        switch (_inferSignatureType(request)) {
            case SignatureType::pades: return _verifyPades(request);
            case SignatureType::xades: return _verifyXades(request);
            case SignatureType::cades: return _verifyCades(request);
        }
        return VerificationException("Verification failed: unknown signature type");
    } catch (const ParseError& e) {
        return VerificationException("Verification failed: " + e.toString());
    } catch (const std::exception& e) {
        return VerificationException("Verification failed: " + std::string(e.what()));
    }
}

bool RealVerificationProvider::_isMockSignature(const VerificationRequest& request) {
    return MockVerificationProvider::looksLikeMockSignatureFile(request.signatureFilePath.value_or(request.filePath));
}

std::optional<VerificationResult> RealVerificationProvider::_mockSignatureVerdict(const VerificationRequest& request) {
    // A mock signature is a short JSON text; anything larger is left to the
    // format's own reader, which refuses it.
    constexpr std::uintmax_t kMaxMockSignatureSize = 64 * 1024;
    const fs::path path = request.signatureFilePath.value_or(request.filePath);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxMockSignatureSize || !MockVerificationProvider::isMockSignature(readFileText(path)))
        return std::nullopt;
    VerificationResult r;
    r.status = VerificationStatus::indeterminate;
    r.message = _statusMessage(r.status, std::nullopt);
    r.warnings = {kMockSignatureWarning};
    return r;
}

SignatureType RealVerificationProvider::_inferSignatureType(const VerificationRequest& request) {
    if (request.signatureTypeGiven || request.signatureType != SignatureType::cades) return request.signatureType;
    // A PDF carries its signature inside: with a separate signature file the
    // document is only the signed content, whatever its extension.
    if (request.signatureFilePath)
        return looksLikeXmlFile(*request.signatureFilePath) ? SignatureType::xades : SignatureType::cades;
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
    requireRegularFile(contentPath);
    const Bytes cms = readRegularFile(signaturePath, kMaxSignatureFileBytes, signatureTooLarge(signaturePath));
    return _runCmsVerification(cms, [&](HashAlgorithm alg) { return crypto::digestFile(contentPath.string(), alg); });
}

Result<VerificationResult> RealVerificationProvider::_verifyPades(const VerificationRequest& request) {
    const fs::path pdf = request.filePath;
    if (!crypto::PadesExtractor::looksLikePdfFile(pdf))
        return VerificationException(std::string(crypto::PadesExtractor::kNotPdfMessage));
    // The object headers and references that grade the updates come from
    // the same pass as the signatures, and the signed ranges from one more:
    // the file is read twice however many signatures it holds.
    crypto::PdfRevisions::ObjectIndex index;
    const std::vector<crypto::PadesSignatureLocation> locations = crypto::PadesExtractor::locateAll(pdf, index.visits());
    const crypto::PdfRevisions revisions(pdf, std::move(index));
    SignedRangeDigests digests(pdf, locations);
    // The validation data a long-term signature keeps in the document
    // (ISO 32000-2 12.8.4.3), asked before the network.
    const crypto::DssContents store = revisions.dss();
    const std::vector<CertificateInfo> trusted = m_options.trustedCertificates();

    const auto signedEnd = [](const crypto::PadesSignatureLocation& l) {
        return std::max(l.byteRange[0] + l.byteRange[1], l.byteRange[2] + l.byteRange[3]);
    };
    std::uint64_t furthest = 0;
    for (const auto& location : locations) furthest = std::max(furthest, signedEnd(location));
    // The first signature's verdict is the document's, the others fold into it.
    std::optional<VerificationResult> first;
    std::vector<std::pair<std::string, VerificationResult>> others;
    std::vector<SignatureEntry> entries;
    std::size_t signatures = 0;
    // Document timestamps (ISO 32000-2 12.8.5) vouch for the revision they
    // cover; they are no signer and are judged first, so that the earliest
    // valid one after a signature without a timestamp of its own gives it
    // the time it is proven to have existed.
    std::map<std::size_t, crypto::TimestampCheck> stampChecks;
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const crypto::PadesSignatureLocation& location = locations[index];
        if (!location.documentTimestamp) continue;
        std::optional<crypto::TimestampCheck> stamp = crypto::TimestampVerifier::verify(
            location.cms, [&](HashAlgorithm alg) { return digests(index, alg); }, trusted, store.certificates);
        checkAuthorityRevocation(stamp, location.cms, store.certificates, trusted, m_options.fetch,
                                 {store.ocspResponses, store.crls});
        if (!crypto::PadesExtractor::coverage(location).rangesMatchContents) {
            stamp->outcome = crypto::TimestampCheck::Outcome::invalid;
            stamp->errors.emplace_back(crypto::PadesExtractor::kRangeMismatchError);
        }
        stampChecks.emplace(index, std::move(*stamp));
    }
    const auto provenAfter = [&](const crypto::PadesSignatureLocation& signature) {
        std::optional<DateTime> earliest;
        for (const auto& [index, check] : stampChecks)
            if (check.valid() && check.genTime && locations[index].contentsOpen >= signedEnd(signature) &&
                (!earliest || *check.genTime < *earliest))
                earliest = check.genTime;
        return earliest;
    };
    for (std::size_t index = 0; index < locations.size(); ++index) {
        const crypto::PadesSignatureLocation& location = locations[index];
        const auto digest = [&](HashAlgorithm alg) { return digests(index, alg); };
        VerificationResult one;
        if (location.documentTimestamp) {
            const crypto::TimestampCheck& check = stampChecks.at(index);
            one.status = check.valid() ? VerificationStatus::valid
                         : check.outcome == crypto::TimestampCheck::Outcome::untrusted ? VerificationStatus::indeterminate
                                                                                        : VerificationStatus::invalid;
            one.isSignatureValid = true;
            _annotateTimestamp(check, one.warnings, one.errors, "");
            _recordTimestamp(check, one);
        } else {
            const std::size_t number = ++signatures;
            auto result =
                _runCmsVerification(location.cms, digest, &store, location.claimedSigningTime, provenAfter(location));
            if (result.isFailure()) {
                if (number == 1) return result;
                one.status = VerificationStatus::invalid;
                one.errors.push_back(result.exception().message());
            } else {
                one = std::move(result).value();
            }
            // Each signature covers the file as it was when it was made: the
            // ranges around exactly its own /Contents string, which holds its
            // CMS and nothing else.
            if (!crypto::PadesExtractor::coverage(location).rangesMatchContents)
                one.errors.emplace_back(crypto::PadesExtractor::kRangeMismatchError);
            if (location.trailingData) one.errors.emplace_back(crypto::PadesExtractor::kTrailingDataError);
            if (!one.errors.empty()) one.status = VerificationStatus::invalid;
        }

        SignatureEntry entry;
        entry.documentTimestamp = location.documentTimestamp;
        entry.status = one.status;
        if (one.signerCertificate) entry.signer = one.signerCertificate->subjectCN();
        if (location.documentTimestamp) entry.signer = one.timestampAuthority;
        entry.signingTime = one.signingTime;
        entry.timestampTime = one.timestampTime;
        entry.signedBytes = signedEnd(location);
        entry.fileBytes = location.fileLength;
        // Ranges that do not frame their own /Contents mark no revision:
        // what follows them is not an update, and the signature is already
        // invalid for it.
        const bool revision = crypto::PadesExtractor::coverage(location).rangesMatchContents;
        const crypto::ModificationLevel level = revision ? revisions.classifyUpdates(entry.signedBytes, &entry.added)
                                                         : crypto::ModificationLevel::none;
        entry.modification =
            std::string(crypto::modificationLevelCode(revision ? level : crypto::ModificationLevel::other));
        entry.warnings = one.warnings;
        entry.errors = one.errors;
        // Later signers fill fields, sign and annotate; a change of anything
        // else leaves this signature over a document nobody sees any more.
        if (level == crypto::ModificationLevel::other && entry.signedBytes < furthest)
            one.warnings.emplace_back("The document was changed after it was signed, beyond form filling, "
                                      "annotations and further signatures.");
        if (location.documentTimestamp && one.status == VerificationStatus::valid && !entry.coversWholeDocument() &&
            level > crypto::ModificationLevel::ltaUpdates)
            one.status = VerificationStatus::indeterminate;
        if (level == crypto::ModificationLevel::other && one.status == VerificationStatus::valid)
            one.status = VerificationStatus::indeterminate;
        entry.status = one.status;
        entries.push_back(std::move(entry));

        if (!location.documentTimestamp && signatures == 1)
            first = std::move(one);
        else
            others.emplace_back(location.documentTimestamp ? "Document timestamp: "
                                                           : "Signature " + std::to_string(signatures) + ": ",
                                std::move(one));
    }
    VerificationResult r;
    if (first) {
        r = std::move(*first);
    } else {
        r.isSignatureValid = true;
        r.warnings.emplace_back("The PDF holds document timestamps but no signature.");
    }
    for (const auto& [label, other] : others) mergeVerdict(r, other, label);

    // What a reader shows is the last revision: the signature that reaches
    // furthest must cover it, up to the end of the file, or what follows it
    // may only be a document security store or a document timestamp.
    const auto last = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.signedBytes < b.signedBytes;
    });
    if (last != entries.end() && !last->coversWholeDocument() && last->modification != "ltaUpdates") {
        r.warnings.push_back(crypto::PadesExtractor::changedAfterSigningWarning(last->fileBytes - last->signedBytes));
        if (r.status == VerificationStatus::valid) r.status = VerificationStatus::indeterminate;
    }
    r.signatures = std::move(entries);
    r.message = _statusMessage(r.status, r.signerCertificate);
    return Success<VerificationResult>{std::move(r)};
}

Result<VerificationResult> RealVerificationProvider::_runCmsVerification(ByteView cmsDer,
                                                                         const ContentDigest& contentDigest,
                                                                         const crypto::DssContents* store,
                                                                         std::optional<DateTime> claimedTime,
                                                                         std::optional<DateTime> laterProof) {
    crypto::ParsedCms cms;
    try {
        cms = crypto::CmsParser::parse(cmsDer);
    } catch (const crypto::CmsParseException& e) {
        return VerificationException(e.what());
    }
    if (cms.signerInfos.empty()) return VerificationException("CMS has no SignerInfo.");

    // Signers of one algorithm share one pass over the content.
    std::map<HashAlgorithm, Bytes> digests;
    const ContentDigest digestOnce = [&](HashAlgorithm algorithm) {
        auto it = digests.find(algorithm);
        if (it == digests.end()) it = digests.emplace(algorithm, contentDigest(algorithm)).first;
        return it->second;
    };
    // A SignerInfo that fails must not hide behind one that verifies.
    std::vector<VerificationResult> verdicts;
    for (std::size_t i = 0; i < cms.signerInfos.size(); ++i) {
        auto verdict =
            _verifySignerInfo(cms, cms.signerInfos[i], digestOnce, cmsDer, i, store, claimedTime, laterProof);
        if (verdict.isFailure()) return verdict;
        verdicts.push_back(std::move(verdict).value());
    }
    VerificationResult result =
        verdicts.size() == 1 ? std::move(verdicts.front()) : _combineSignerVerdicts(std::move(verdicts));
    if (cms.certificatesIgnored > 0)
        result.warnings.push_back("The signature carries " +
                                  std::to_string(cms.certificates.size() + cms.certificatesIgnored) +
                                  " certificates; only the first " + std::to_string(cms.certificates.size()) +
                                  " were read.");
    return Success<VerificationResult>{std::move(result)};
}

VerificationResult RealVerificationProvider::_combineSignerVerdicts(std::vector<VerificationResult> verdicts) {
    VerificationResult combined = verdicts.front();
    combined.warnings.clear();
    combined.errors.clear();
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        const VerificationResult& v = verdicts[i];
        mergeVerdict(combined, v, "Signer " + std::to_string(i + 1) + ": ");
        combined.isCertificateTrusted = combined.isCertificateTrusted && v.isCertificateTrusted;
    }
    combined.message = _statusMessage(combined.status, combined.signerCertificate);
    return combined;
}

Result<VerificationResult> RealVerificationProvider::_verifySignerInfo(const crypto::ParsedCms& cms,
                                                                       const crypto::ParsedSignerInfo& signer,
                                                                       const ContentDigest& contentDigest,
                                                                       ByteView cmsDer, std::size_t signerIndex,
                                                                       const crypto::DssContents* store,
                                                                       std::optional<DateTime> claimedTime,
                                                                       std::optional<DateTime> laterProof) {
    const auto algorithm = crypto::CmsVerifier::hashAlgorithmForOid(signer.digestAlgorithmOid);
    // An algorithm this verifier lacks leaves the signature unchecked, not wrong.
    if (!algorithm) {
        // Broken digests are known, not unknown: the signature could have
        // been forged by a collision, so it proves nothing either way.
        if (signer.digestAlgorithmOid == "1.3.14.3.2.26")
            return Success<VerificationResult>{unchecked("Weak algorithm: SHA-1 digest of the signed data.")};
        if (signer.digestAlgorithmOid == "1.2.840.113549.2.5")
            return Success<VerificationResult>{unchecked("Weak algorithm: MD5 digest of the signed data.")};
        return Success<VerificationResult>{unchecked("Unsupported digest algorithm OID: " + signer.digestAlgorithmOid)};
    }

    // The signer's certificate may be left for the verifier to find
    // (RFC 5652 5.1): the signature is then not wrong, only unchecked.
    if (cms.certificates.empty())
        return Success<VerificationResult>{
            unchecked("CMS does not embed any certificates; cannot identify signer.")};
    const auto signerDer = _findSignerCert(cms.certificates, signer);
    if (!signerDer)
        return Success<VerificationResult>{unchecked(
            signer.subjectKeyIdentifier ? "Signer certificate not found in CMS by subjectKeyIdentifier."
                                        : "Signer certificate not found in CMS by issuer+serial.")};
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
    } else if (check.unsupportedAlgorithm) {
        warnings.push_back("Unsupported signature algorithm: " + *check.unsupportedAlgorithm);
    } else if (!check.signatureValid) {
        errors.emplace_back("Signature did not verify against the signer's public key.");
    } else {
        signatureOk = true;
    }
    // Signed attributes say something only once the signature over them holds.
    const bool attributesOk = signatureOk && _checkSignedAttributes(cms, signer, *signerDer, warnings, errors);

    const std::vector<CertificateInfo> trusted = m_options.trustedCertificates();
    // RFC 5126 6.1.1: the signature-time-stamp covers the signature value.
    std::optional<crypto::TimestampCheck> stamp;
    std::vector<Bytes> pool = cms.certificates;
    pool.insert(pool.end(), signer.certificateValues.begin(), signer.certificateValues.end());
    EmbeddedRevocation embedded{signer.ocspValues, signer.crlValues};
    if (store) {
        // ISO 32000-2 12.8.4.3: the document's store serves every signature.
        pool.insert(pool.end(), store->certificates.begin(), store->certificates.end());
        embedded.ocspResponses.insert(embedded.ocspResponses.end(), store->ocspResponses.begin(),
                                      store->ocspResponses.end());
        embedded.crls.insert(embedded.crls.end(), store->crls.begin(), store->crls.end());
    }
    if (signer.timestampToken) {
        stamp = crypto::TimestampVerifier::verify(
            *signer.timestampToken, [&](HashAlgorithm h) { return crypto::computeHash(signer.signature, h); },
            trusted, pool);
        checkAuthorityRevocation(stamp, *signer.timestampToken, pool, trusted, m_options.fetch, embedded);
    }
    _annotateTimestamp(stamp, warnings, errors);
    // ETSI EN 319 122-1 5.5.3: each archive-time-stamp-v3 over the content,
    // the SignerInfo and the hash index its token carries.
    bool archivesHold = true;
    for (const Bytes& token : signer.archiveTimestamps) {
        const crypto::TimestampCheck archive = crypto::TimestampVerifier::verify(
            token,
            [&](HashAlgorithm h) {
                return crypto::CmsUnsignedAttributes::archiveImprintFor(cmsDer, signerIndex, token, h, contentDigest(h))
                    .value_or(Bytes{});
            },
            trusted, pool);
        _annotateTimestamp(archive, warnings, errors, "Archive timestamp: ");
        archivesHold = archivesHold && archive.valid();
    }

    // The chain's other members come from the same pool as the timestamp's.
    std::vector<Bytes> candidates;
    for (const auto& c : pool)
        if (!_bytesEqual(c, *signerDer)) candidates.push_back(c);
    // Intermediates neither the signature nor the trust folders hold, from
    // the chain's own caIssuers addresses.
    candidates = crypto::CaIssuersFetcher(m_options.fetch).complete(*signerDer, std::move(candidates), trusted);
    const ChainBuildResult chain = crypto::ChainValidator::buildChain(candidates, *signerDer, trusted);
    // The CMS attribute first: where both are written, a reader shows it.
    const std::optional<DateTime> signingTime = signer.signingTime ? signer.signingTime : claimedTime;
    // ETSI EN 319 142-1 5.4.2: a document timestamp over a PDF signature
    // without one of its own proves when it existed just as well.
    const std::optional<DateTime> proven = signer.timestampToken ? provenTime(stamp) : laterProof;
    const PathVerdict path = _checkPath(chain, signingTime, proven, warnings, errors, embedded);

    VerificationResult r;
    if (signatureOk && attributesOk && digestOk && path.passed && timestampHolds(stamp) && archivesHold)
        r.status = VerificationStatus::valid;
    else
        r.status = errors.empty() ? VerificationStatus::indeterminate : VerificationStatus::invalid;
    r.signerCertificate = signerInfo;
    r.message = _statusMessage(r.status, r.signerCertificate);
    r.signingTime = signingTime;
    r.isTimestamped = signer.timestampToken.has_value();
    _recordTimestamp(stamp, r);
    r.isCertificateTrusted = path.trusted;
    r.isSignatureValid = signatureOk && digestOk;
    r.revocation = path.revocation;
    r.warnings = std::move(warnings);
    r.errors = std::move(errors);
    r.chain = chainInfoOf(chain);
    return Success<VerificationResult>{std::move(r)};
}

Result<VerificationResult> RealVerificationProvider::_verifyXades(const VerificationRequest& request) {
    const crypto::XadesVerifyResult xml =
        request.signatureFilePath ? crypto::XadesVerifier::verifyDetached(*request.signatureFilePath, request.filePath)
                                  : crypto::XadesVerifier::verifyFile(request.filePath);
    VerificationResult r = _judgeXades(xml);
    for (std::size_t i = 0; i < xml.otherSignatures.size(); ++i)
        addFurtherSignature(r, _judgeXades(xml.otherSignatures[i]), i + 2);
    r.message = _statusMessage(r.status, r.signerCertificate);
    return Success<VerificationResult>{std::move(r)};
}

VerificationResult RealVerificationProvider::_judgeXades(const crypto::XadesVerifyResult& xml) {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    if (!xml.referencesValid) errors.insert(errors.end(), xml.errors.begin(), xml.errors.end());
    // Content that was not given is unknown, not forged.
    warnings.insert(warnings.end(), xml.missingContent.begin(), xml.missingContent.end());
    // An algorithm not checked here proves nothing either way; a value that
    // fails with a key that is there is a forgery or damage.
    if (xml.unsupportedAlgorithm)
        warnings.push_back("Unsupported signature algorithm: " + *xml.unsupportedAlgorithm + ".");
    else if (xml.certificate && !xml.signatureValid)
        errors.emplace_back("Signature value did not verify against the signer's public key.");

    VerificationResult r;
    PathVerdict path;
    std::optional<crypto::TimestampCheck> stamp;
    bool archivesHold = true;
    if (!xml.certificate) {
        errors.emplace_back("No X509Certificate found in <ds:KeyInfo>.");
    } else {
        const CertificateInfo signer = crypto::X509Parser::parse(*xml.certificate, "verified", {});
        const std::vector<CertificateInfo> trusted = m_options.trustedCertificates();
        // XAdES 7.3: the SignatureTimeStamp covers the canonical SignatureValue.
        if (xml.signatureTimestamp)
            stamp = crypto::TimestampVerifier::verify(
                xml.signatureTimestamp->token,
                [&](HashAlgorithm h) { return crypto::computeHash(xml.signatureTimestamp->canonicalSignatureValue, h); },
                trusted, xml.certificateValues);
        if (xml.signatureTimestamp)
            checkAuthorityRevocation(stamp, xml.signatureTimestamp->token, xml.certificateValues, trusted,
                                     m_options.fetch, {xml.ocspValues, xml.crlValues});
        _annotateTimestamp(stamp, warnings, errors);
        for (const auto& archive : xml.archiveTimestamps) {
            const crypto::TimestampCheck check = crypto::TimestampVerifier::verify(
                archive.token, [&](HashAlgorithm h) { return crypto::computeHash(archive.canonicalSignatureValue, h); },
                trusted, xml.certificateValues);
            _annotateTimestamp(check, warnings, errors, "Archive timestamp: ");
            archivesHold = archivesHold && check.valid();
        }
        const ChainBuildResult chain = crypto::ChainValidator::buildChain(
            crypto::CaIssuersFetcher(m_options.fetch).complete(*xml.certificate, xml.certificateValues, trusted),
            *xml.certificate, trusted);
        const EmbeddedRevocation embedded{xml.ocspValues, xml.crlValues};
        path = _checkPath(chain, xml.signingTime, provenTime(stamp), warnings, errors, embedded);
        r.signerCertificate = signer;
        r.chain = chainInfoOf(chain);
        r.revocation = path.revocation;
    }

    // An untrusted signer is not valid in any format: a self-made certificate
    // would otherwise make any enveloping signature read VALID.
    if (xml.signatureValid && xml.referencesValid && path.passed && timestampHolds(stamp) && archivesHold)
        r.status = VerificationStatus::valid;
    else
        r.status = errors.empty() ? VerificationStatus::indeterminate : VerificationStatus::invalid;
    r.message = _statusMessage(r.status, r.signerCertificate);
    r.signingTime = xml.signingTime;
    r.isTimestamped = xml.signatureTimestamp.has_value();
    _recordTimestamp(stamp, r);
    r.isCertificateTrusted = path.trusted;
    r.isSignatureValid = xml.signatureValid && xml.referencesValid;
    r.warnings = std::move(warnings);
    r.errors = std::move(errors);
    return r;
}

RealVerificationProvider::PathVerdict RealVerificationProvider::_checkPath(const ChainBuildResult& chain,
                                                                          std::optional<DateTime> signingTime,
                                                                          std::optional<DateTime> provenTime,
                                                                          std::vector<std::string>& warnings,
                                                                          std::vector<std::string>& errors,
                                                                          const EmbeddedRevocation& embedded) const {
    // RFC 5280 6.1 at the time the signature claims, never later than now: a
    // certificate that expired since is a warning of checkPath, not valid.
    // A valid timestamp proves the signature existed at its time, so the
    // chain is judged then, and expiry after it is no fault.
    const DateTime present = now();
    const DateTime at = provenTime ? *provenTime : signingTime ? std::min(*signingTime, present) : present;
    _annotateChainWarnings(chain, warnings);
    errors.insert(errors.end(), chain.errors.begin(), chain.errors.end());
    const crypto::PathCheck check = crypto::ChainValidator::checkPath(chain, at, provenTime ? at : present);
    errors.insert(errors.end(), check.errors.begin(), check.errors.end());
    warnings.insert(warnings.end(), check.warnings.begin(), check.warnings.end());

    // Only a chain that reached a trusted anchor through verified links may
    // make us call the hosts its certificates name.
    std::vector<Bytes> members;
    for (const auto& c : chain.certificates) members.push_back(c.der);
    const crypto::ChainRevocation revocation =
        _safeCheckRevocation(members, chain.isTrusted && check.errors.empty(), embedded, provenTime);
    _annotateRevocation(revocation, warnings, errors);

    PathVerdict verdict;
    verdict.trusted = chain.isTrusted && check.passed();
    verdict.passed = verdict.trusted && revocation.outcome != crypto::RevocationOutcome::revoked &&
                     revocation.outcome != crypto::RevocationOutcome::unknown;
    verdict.revocation = RevocationSummary{std::string(crypto::revocationOutcomeName(revocation.outcome)),
                                           revocation.reason};
    return verdict;
}

crypto::ChainRevocation RealVerificationProvider::_safeCheckRevocation(const std::vector<Bytes>& chain, bool contact,
                                                                       const EmbeddedRevocation& embedded,
                                                                       std::optional<DateTime> provenTime) const {
    try {
        return crypto::RevocationChecker::checkChain(chain, contact, m_options.fetch, now(), embedded, provenTime);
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
        const auto parts = crypto::splitCertificate(der);
        if (!parts) continue;
        if (signer.subjectKeyIdentifier) {
            // RFC 5280 4.2.1.2: the certificate's own subjectKeyIdentifier
            // extension, compared as it stands (RFC 5652 5.3).
            const crypto::ExtensionView* ski = parts->extension(kSubjectKeyIdentifierOid);
            der::Reader value(ski ? ski->value : ByteView{});
            ByteView keyId;
            if (!ski || !value.readOctetString(keyId) || !value.empty() || !_bytesEqual(keyId, *signer.subjectKeyIdentifier))
                continue;
        } else {
            // Serial numbers compare as integers: a redundant leading zero
            // octet on either side does not matter.
            if (!_bytesEqual(withoutLeadingZeros(parts->serialNumber.content), withoutLeadingZeros(signer.serialNumber)) ||
                !_bytesEqual(parts->issuer.encoding, signer.issuerDer))
                continue;
        }
        // Read in full only once it matches; one the parser refuses is skipped.
        try {
            (void)crypto::X509Parser::parse(der, "lookup", {});
        } catch (const std::exception&) {
            continue;
        }
        return der;
    }
    return std::nullopt;
}

bool RealVerificationProvider::_checkSignedAttributes(const crypto::ParsedCms& cms,
                                                      const crypto::ParsedSignerInfo& signer, ByteView signerDer,
                                                      std::vector<std::string>& warnings,
                                                      std::vector<std::string>& errors) {
    using crypto::SigningCertificateBinding;
    // RFC 5652 5.3: with signed attributes, content-type is one of them and
    // names the type of what was signed; otherwise the same signature could
    // be passed off over content of another type.
    if (signer.contentTypes.empty()) {
        errors.emplace_back("The content-type signed attribute is missing.");
        return false;
    }
    if (signer.contentTypes.size() != 1 || signer.contentTypes.front() != cms.eContentType) {
        errors.emplace_back("The content-type signed attribute does not match the type of the signed content.");
        return false;
    }
    // Another certificate of the same key (a renewal, a second CA's) would
    // verify the signature as well and be shown as the signer.
    switch (crypto::CmsVerifier::checkSigningCertificate(signer, signerDer)) {
        case SigningCertificateBinding::absent:
        case SigningCertificateBinding::matches: break;
        case SigningCertificateBinding::mismatch:
            errors.emplace_back("Signer certificate does not match the signing-certificate signed attribute.");
            return false;
        case SigningCertificateBinding::malformed:
            errors.emplace_back("The signing-certificate signed attribute is malformed.");
            return false;
        case SigningCertificateBinding::unsupportedHash:
            warnings.emplace_back("The signing-certificate signed attribute uses an unsupported hash algorithm.");
            return false;
    }
    return true;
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
        } else if (status.revokedAfterProvenTime) {
            warnings.push_back(revokedLater(status, i, "The signer's certificate",
                                            i == 0 ? "its timestamp" : "the signature's timestamp"));
        } else if (!status.checked) {
            const std::string text = "Revocation not checked" + (i == 0 ? "" : " for the certificate" + at) + ": " +
                                     status.detail;
            if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
        }
    }
}

void RealVerificationProvider::_annotateTimestamp(const std::optional<crypto::TimestampCheck>& stamp,
                                                  std::vector<std::string>& warnings, std::vector<std::string>& errors,
                                                  const std::string& label) {
    if (!stamp) return;
    // A broken timestamp is a false statement inside the signature; an
    // intact one from an authority we do not trust proves no time.
    for (const auto& e : stamp->errors) errors.push_back(label + e);
    for (const auto& w : stamp->warnings) warnings.push_back(label + w);
}

void RealVerificationProvider::_recordTimestamp(const std::optional<crypto::TimestampCheck>& stamp,
                                                VerificationResult& r) {
    if (!stamp || !stamp->valid()) return;
    r.timestampTime = stamp->genTime;
    r.timestampAuthority = stamp->authority;
}

void RealVerificationProvider::_annotateChainWarnings(const ChainBuildResult& chain, std::vector<std::string>& warnings) {
    if (!chain.isComplete) warnings.emplace_back("Certificate chain is incomplete.");
    if (!chain.isTrusted) warnings.emplace_back("Chain does not anchor to a trusted CA.");
    warnings.insert(warnings.end(), chain.warnings.begin(), chain.warnings.end());
}

}  // namespace korvessa
