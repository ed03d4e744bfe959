/*
 * Judges an RFC 3161 timestamp token. It parses the CMS SignedData and reads the TSTInfo inside
 * it, then finds and checks the single signer's certificate. It compares the message imprint with
 * a digest the caller computes on demand, and validates the authority's chain at the token's own
 * time. Each failure becomes an invalid TimestampCheck with one reason, made through `broken`. The
 * checks run in a fixed order, so the first one that fails names the error. `certificatesOf` and
 * `imprintAlgorithmOf` let callers see a token's certificates and imprint algorithm before
 * `verify` runs; they turn any parse exception into an empty answer.
 */
#include "core/cms/timestamp_verifier.h"

#include <algorithm>
#include <exception>

#include "core/cms/cms_parser.h"
#include "core/cms/cms_verifier.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"
#include "core/pki/extended_key_usage.h"
#include "core/pki/x509_parser.h"

namespace korvessa::crypto {
namespace {

// Content type of a TSTInfo; `verify` and `imprintAlgorithmOf` reject a token whose eContentType
// differs or whose eContent is absent.
constexpr std::string_view kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
// id-kp-timeStamping, looked for in the authority certificate's extended key usage.
constexpr std::string_view kTimeStampingOid = "1.3.6.1.5.5.7.3.8";

// The check is taken by value, so whatever `verify` filled in before the failure (genTime, the
// authority and its certificate) stays in the invalid result.
TimestampCheck broken(TimestampCheck check, std::string reason) {
    check.outcome = TimestampCheck::Outcome::invalid;
    check.errors.push_back(std::move(reason));
    return check;
}

}  // namespace

std::vector<Bytes> TimestampVerifier::certificatesOf(ByteView token) {
    try {
        return CmsParser::parse(token).certificates;
    } catch (const std::exception&) {
        return {};
    }
}

// Reads only as far as the TSTInfo's hash OID; the signature is not checked here.
std::optional<HashAlgorithm> TimestampVerifier::imprintAlgorithmOf(ByteView token) {
    try {
        const ParsedCms cms = CmsParser::parse(token);
        if (cms.eContentType != kTstInfoOid || !cms.eContent) return std::nullopt;
        const auto tst = _readTstInfo(*cms.eContent);
        return tst ? CmsVerifier::hashAlgorithmForOid(tst->hashOid) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// False both when the certificate cannot be split into its parts and when its extended key usage
// lacks timeStamping.
bool TimestampVerifier::_hasTimeStampingPurpose(ByteView certificate) {
    const auto parts = splitCertificate(certificate);
    return parts && hasExtendedKeyUsage(*parts, kTimeStampingOid);
}

std::optional<TimestampVerifier::TstInfo> TimestampVerifier::_readTstInfo(ByteView content) {
    //   TSTInfo ::= SEQUENCE  {
    //      version                      INTEGER  { v1(1) },
    //      policy                       TSAPolicyId,
    //      messageImprint               MessageImprint,
    //      serialNumber                 INTEGER,
    //      genTime                      GeneralizedTime,
    //      ... }
    //   MessageImprint ::= SEQUENCE  {
    //      hashAlgorithm                AlgorithmIdentifier,
    //      hashedMessage                OCTET STRING  }
    der::Reader outer(content), tst, imprint, algorithm;
    std::uint64_t version = 0;
    std::string policy;
    ByteView hashed, serial;
    der::Element genTime;
    TstInfo info;
    // Fields are read strictly in TSTInfo order, and version must be exactly 1. The MessageImprint
    // must hold nothing past its hash, while TSTInfo fields after genTime (accuracy, ordering,
    // nonce and so on) are left unread.
    if (!outer.readSequence(tst) || !tst.readSmallUnsigned(version) || version != 1 || !tst.readOid(policy) ||
        !tst.readSequence(imprint) || !imprint.readSequence(algorithm) || !algorithm.readOid(info.hashOid) ||
        !imprint.readOctetString(hashed) || !imprint.empty() || !tst.readInteger(serial) ||
        !tst.readTagged(der::tag::kGeneralizedTime, genTime))
        return std::nullopt;
    const auto time = readTime(genTime);
    if (!time) return std::nullopt;
    // The hash is copied out because `hashed` only views into `content`, which the returned
    // TstInfo outlives.
    info.hashedMessage.assign(hashed.begin(), hashed.end());
    info.genTime = *time;
    return info;
}

TimestampCheck TimestampVerifier::verify(ByteView token, const ImprintSource& imprint,
                                         const std::vector<CertificateInfo>& trusted,
                                         const std::vector<Bytes>& extraCertificates) {
    TimestampCheck check;
    try {
        const ParsedCms cms = CmsParser::parse(token);
        if (cms.eContentType != kTstInfoOid || !cms.eContent)
            return broken(check, "The timestamp token does not hold a TSTInfo.");
        const auto tst = _readTstInfo(*cms.eContent);
        if (!tst) return broken(check, "The timestamp token's TSTInfo is malformed.");
        // genTime is recorded before the later checks, so the caller sees it even when the token
        // turns out invalid.
        check.genTime = tst->genTime;
        // RFC 3161 2.4.2: exactly one signer, the authority.
        if (cms.signerInfos.size() != 1) return broken(check, "The timestamp token does not have exactly one signer.");
        const ParsedSignerInfo& signer = cms.signerInfos.front();

        // The search pool holds the token's certificates, then `extraCertificates`, then the
        // trusted anchors' DER, so an authority certificate can be found outside the token.
        std::vector<Bytes> pool = cms.certificates;
        pool.insert(pool.end(), extraCertificates.begin(), extraCertificates.end());
        for (const auto& anchor : trusted) pool.push_back(anchor.derBytes);
        const auto tsaDer = CmsVerifier::findSignerCertificate(pool, signer);
        if (!tsaDer) return broken(check, "The timestamp authority's certificate is not in the token.");
        check.authorityCertificate = X509Parser::parse(*tsaDer, "timestamp", {});
        // Set here so that later warning texts can name the authority.
        check.authority = check.authorityCertificate->subjectCN();

        // The SignerInfo's own digest algorithm drives the messageDigest and signature check; it
        // need not be the imprint's algorithm.
        const auto signerHash = CmsVerifier::hashAlgorithmForOid(signer.digestAlgorithmOid);
        if (!signerHash) return broken(check, "The timestamp token uses an unsupported digest algorithm.");
        const CmsSignerCheck signature = CmsVerifier::checkSignerOverContent(signer, *signerHash, *cms.eContent, *tsaDer);
        // All three must hold. Without signed attributes there is no messageDigest tying the
        // signature to the TSTInfo, and checkSigner then never reports the signature valid.
        if (!signature.signedAttributesPresent || !signature.messageDigestMatches || !signature.signatureValid)
            return broken(check, "The timestamp token's signature does not verify.");
        // RFC 3161 2.4.1 requires the authority's certificate to be bound by
        // an ESS signing-certificate attribute: another certificate of the
        // same key must not be able to stand in for it.
        if (CmsVerifier::checkSigningCertificate(signer, *tsaDer) != SigningCertificateBinding::matches)
            return broken(check, "The timestamp token does not bind its authority's certificate.");

        const auto imprintHash = CmsVerifier::hashAlgorithmForOid(tst->hashOid);
        if (!imprintHash) return broken(check, "The timestamp's message imprint uses an unsupported algorithm.");
        // The caller's imprint callback runs only now, after the signature and certificate binding
        // hold, and with the algorithm the TSTInfo names. Its digest must equal hashedMessage byte
        // for byte.
        if (imprint(*imprintHash) != tst->hashedMessage)
            return broken(check, "The timestamp's message imprint does not match the signed data.");

        // RFC 3161 2.3: the authority's certificate is for timestamping only.
        if (!_hasTimeStampingPurpose(*tsaDer))
            return broken(check, "The timestamp authority's certificate lacks the timeStamping extended key usage.");
        // The authority's validity is tested at genTime, not at the present, so a token made while
        // the certificate was current stays acceptable after it expires.
        if (check.authorityCertificate->isNotYetValidAt(tst->genTime) ||
            check.authorityCertificate->isExpiredAt(tst->genTime))
            return broken(check, "The timestamp time lies outside its authority's certificate validity.");

        // Byte-identical copies of the authority's certificate are dropped, so the builder gets it
        // only as the leaf.
        std::vector<Bytes> candidates;
        for (const auto& c : pool)
            if (!std::ranges::equal(c, *tsaDer)) candidates.push_back(c);
        const ChainBuildResult chain = ChainValidator::buildChain(candidates, *tsaDer, trusted);
        // genTime is passed for both times, so the whole chain is judged as of the token's time.
        const PathCheck path = ChainValidator::checkPath(chain, tst->genTime, tst->genTime);
        // Any chain-building or path error makes the token invalid, each reported with a
        // "Timestamp authority: " prefix; warnings are not consulted then.
        if (!chain.errors.empty() || !path.errors.empty()) {
            for (const auto& e : chain.errors) check.errors.push_back("Timestamp authority: " + e);
            for (const auto& e : path.errors) check.errors.push_back("Timestamp authority: " + e);
            check.outcome = TimestampCheck::Outcome::invalid;
            return check;
        }
        // A chain that does not anchor, or a path with warnings, gives untrusted rather than
        // invalid.
        if (!chain.isTrusted || !path.warnings.empty()) {
            check.outcome = TimestampCheck::Outcome::untrusted;
            if (!chain.isTrusted)
                check.warnings.push_back("The timestamp authority " + check.authority +
                                         " does not anchor to a trusted CA.");
            for (const auto& w : path.warnings) check.warnings.push_back("Timestamp authority: " + w);
            return check;
        }
        check.outcome = TimestampCheck::Outcome::valid;
        return check;
    } catch (const std::exception& e) {
        return broken(check, std::string("The timestamp token cannot be read: ") + e.what());
    }
}

}  // namespace korvessa::crypto
