#include "core/pki/chain_validator.h"
#include "core/pki/public_key_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

#include "core/base/c_handle.h"
#include "core/pki/certificate_parts.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kEcdsaOidPrefix = "1.2.840.10045";
constexpr std::string_view kBasicConstraintsOid = "2.5.29.19";
constexpr std::string_view kKeyUsageOid = "2.5.29.15";

EvpPkey loadPublicKey(ByteView subjectPublicKeyInfo) {
    const unsigned char* p = subjectPublicKeyInfo.data();
    EvpPkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(subjectPublicKeyInfo.size())));
    if (key && p != subjectPublicKeyInfo.data() + subjectPublicKeyInfo.size()) key.reset();
    return key;
}

bool isNistCurve(EVP_PKEY* key) {
    char name[64] = "";
    std::size_t len = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &len) != 1) return false;
    const std::string_view curve(name, len);
    return curve == "prime256v1" || curve == "secp384r1" || curve == "secp521r1";
}

bool verifyEcdsa(EVP_PKEY* key, ByteView signature, ByteView digest) {
    return isNistCurve(key) && verifyEcdsaDigest(key, signature, digest);
}

// Counts the extensions of one type; RFC 5280 4.2 allows each at most once.
std::size_t countOf(const ParsedCertificate& parts, std::string_view oid) {
    return static_cast<std::size_t>(std::count_if(parts.extensions.begin(), parts.extensions.end(),
                                                  [&](const ExtensionView& e) { return e.oid == oid; }));
}

// Extensions whose meaning this validator knows and honours, or that carry
// nothing it must enforce (identifiers, names, policies taken as anyPolicy,
// where to find revocation data). A critical extension outside this list
// cannot be processed (RFC 5280 4.2): nameConstraints, policyConstraints,
// policyMappings and inhibitAnyPolicy among them.
constexpr std::string_view kKnownExtensions[] = {
    "2.5.29.14",          // subjectKeyIdentifier
    "2.5.29.15",          // keyUsage
    "2.5.29.17",          // subjectAltName
    "2.5.29.18",          // issuerAltName
    "2.5.29.19",          // basicConstraints
    "2.5.29.31",          // cRLDistributionPoints
    "2.5.29.32",          // certificatePolicies
    "2.5.29.35",          // authorityKeyIdentifier
    "2.5.29.37",          // extKeyUsage
    "1.3.6.1.5.5.7.1.1",  // authorityInfoAccess
    "1.3.6.1.5.5.7.1.3",  // qcStatements
    "1.3.6.1.5.5.7.48.1.5",  // id-pkix-ocsp-nocheck
};

// SHA-1 and MD5 based certificate signatures: collisions are practical, so
// a link signed so proves nothing either way.
struct WeakAlgorithm {
    std::string_view oid;
    std::string_view name;
};
constexpr WeakAlgorithm kWeakSignatureAlgorithms[] = {
    {"1.2.840.113549.1.1.5", "SHA-1"},  // sha1WithRSAEncryption
    {"1.3.14.3.2.29", "SHA-1"},         // sha1WithRSASignature (OIW)
    {"1.2.840.10045.4.1", "SHA-1"},     // ecdsa-with-SHA1
    {"1.2.840.10040.4.3", "SHA-1"},     // dsa-with-sha1
    {"1.2.840.113549.1.1.4", "MD5"},    // md5WithRSAEncryption
    {"1.2.840.113549.1.1.2", "MD2"},    // md2WithRSAEncryption
};
constexpr int kMinimumRsaBits = 2048;

// RFC 4518 2.6 in small: leading and trailing spaces go, inner runs become
// one, and ASCII letters fold to lower case.
std::string foldedString(ByteView value) {
    std::string out;
    bool pendingSpace = false;
    for (const std::uint8_t c : value) {
        if (c == ' ') {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// One AttributeTypeAndValue in comparable form: the type's DER, then the
// value, folded when it is a PrintableString or UTF8String (which compare
// alike) and its whole DER otherwise.
std::optional<std::string> comparableAttribute(const der::Element& atv) {
    der::Reader fields(atv.content, 4);
    der::Element type, value;
    if (atv.tag != der::tag::kSequence || !fields.readTagged(der::tag::kOid, type) || !fields.readElement(value) ||
        !fields.empty())
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(type.encoding.data()), type.encoding.size());
    out += '\0';
    if (value.tag == der::tag::kPrintableString || value.tag == der::tag::kUtf8String) {
        out += 's';
        out += foldedString(value.content);
    } else {
        out += 'b';
        out.append(reinterpret_cast<const char*>(value.encoding.data()), value.encoding.size());
    }
    return out;
}

// Name ::= SEQUENCE OF RelativeDistinguishedName, each a SET OF
// AttributeTypeAndValue whose members compare as a set.
std::optional<std::vector<std::vector<std::string>>> comparableName(ByteView name) {
    const auto outer = der::parseSingle(name);
    if (!outer || outer->tag != der::tag::kSequence) return std::nullopt;
    std::vector<std::vector<std::string>> rdns;
    der::Reader sequence(outer->content, 2);
    while (!sequence.empty()) {
        der::Element rdn;
        if (!sequence.readTagged(der::tag::kSet, rdn)) return std::nullopt;
        std::vector<std::string> members;
        der::Reader set(rdn.content, 3);
        while (!set.empty()) {
            der::Element atv;
            if (!set.readElement(atv)) return std::nullopt;
            auto member = comparableAttribute(atv);
            if (!member) return std::nullopt;
            members.push_back(std::move(*member));
        }
        if (members.empty()) return std::nullopt;
        std::sort(members.begin(), members.end());
        rdns.push_back(std::move(members));
    }
    return rdns;
}

// BasicConstraints' pathLenConstraint, when the extension gives one.
std::optional<std::uint64_t> pathLenConstraint(const ParsedCertificate& parts) {
    const ExtensionView* bc = parts.extension(kBasicConstraintsOid);
    if (!bc) return std::nullopt;
    der::Reader value(bc->value), constraints;
    bool ca = false;
    std::uint64_t length = 0;
    if (!value.readSequence(constraints)) return std::nullopt;
    if (constraints.peekTag() == der::tag::kBoolean && !constraints.readBoolean(ca)) return std::nullopt;
    if (constraints.peekTag() != der::tag::kInteger || !constraints.readSmallUnsigned(length)) return std::nullopt;
    return length;
}

std::string position(std::size_t i) { return std::to_string(i); }


// The subject Name of each certificate, split once so that a signature
// carrying many certificates costs one parse per certificate, not one per
// chain step; nullopt for what is not a certificate (a signature may carry
// anything in its bag).
std::vector<std::optional<ByteView>> subjectNames(const std::vector<ByteView>& ders) {
    std::vector<std::optional<ByteView>> names;
    names.reserve(ders.size());
    for (ByteView der : ders) {
        const auto parts = splitCertificate(der);
        names.push_back(parts ? std::optional<ByteView>(parts->subject.encoding) : std::nullopt);
    }
    return names;
}

std::optional<std::size_t> subjectIndex(ByteView name, const std::vector<std::optional<ByteView>>& subjects) {
    for (std::size_t i = 0; i < subjects.size(); ++i)
        if (subjects[i] && ChainValidator::sameName(*subjects[i], name)) return i;
    return std::nullopt;
}

// The issuer of `child` among certificates of `name`. A CA that changed its
// key keeps its name, so when several share it the one whose key verifies
// the child is taken; when none does, the first, and the path check says
// its signature fails.
std::optional<std::size_t> issuerIndex(ByteView child, ByteView name, const std::vector<std::optional<ByteView>>& subjects,
                                       const std::vector<ByteView>& ders) {
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < subjects.size(); ++i)
        if (subjects[i] && ChainValidator::sameName(*subjects[i], name)) named.push_back(i);
    if (named.empty()) return std::nullopt;
    if (named.size() > 1)
        for (const std::size_t i : named)
            if (ChainValidator::verifyIssuerSignature(child, ders[i])) return i;
    return named.front();
}

}  // namespace

bool ChainValidator::sameName(ByteView a, ByteView b) noexcept {
    try {
        if (std::ranges::equal(a, b)) return true;
        const auto left = comparableName(a);
        const auto right = comparableName(b);
        return left && right && *left == *right;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> ChainValidator::weakSignatureAlgorithm(std::string_view oid) {
    for (const WeakAlgorithm& weak : kWeakSignatureAlgorithms)
        if (weak.oid == oid) return "Weak algorithm: " + std::string(weak.name) + " signature";
    return std::nullopt;
}

std::optional<HashAlgorithm> ChainValidator::_hashAlgFromSigOid(std::string_view oid) {
    if (oid == "1.2.840.113549.1.1.11" || oid == "1.2.840.10045.4.3.2") return HashAlgorithm::sha256;
    if (oid == "1.2.840.113549.1.1.12" || oid == "1.2.840.10045.4.3.3") return HashAlgorithm::sha384;
    if (oid == "1.2.840.113549.1.1.13" || oid == "1.2.840.10045.4.3.4") return HashAlgorithm::sha512;
    return std::nullopt;
}

bool ChainValidator::verifySignedBytes(std::string_view signatureAlgorithmOid, ByteView signedBytes,
                                       ByteView signature, ByteView subjectPublicKeyInfo) noexcept {
    try {
        const auto algorithm = _hashAlgFromSigOid(signatureAlgorithmOid);
        if (!algorithm) return false;
        EvpPkey key = loadPublicKey(subjectPublicKeyInfo);
        if (!key) return false;
        const Bytes digest = computeHash(signedBytes, *algorithm);
        const bool ok = signatureAlgorithmOid.starts_with(kEcdsaOidPrefix)
                            ? verifyEcdsa(key.get(), signature, digest)
                            : verifyRsaPkcs1Digest(key.get(), *algorithm, signature, digest);
        ERR_clear_error();
        return ok;
    } catch (...) {
        ERR_clear_error();
        return false;
    }
}

bool ChainValidator::verifyIssuerSignature(ByteView child, ByteView issuer) noexcept {
    try {
        const auto childParts = splitCertificate(child);
        const auto issuerParts = splitCertificate(issuer);
        if (!childParts || !issuerParts) return false;
        return verifySignedBytes(childParts->signatureAlgorithmOid, childParts->tbs.encoding,
                                 childParts->signatureValue, issuerParts->subjectPublicKeyInfo.encoding);
    } catch (...) {
        return false;
    }
}

bool ChainValidator::isCaCertificate(ByteView der) noexcept {
    try {
        const auto parts = splitCertificate(der);
        if (!parts || countOf(*parts, kBasicConstraintsOid) != 1 || countOf(*parts, kKeyUsageOid) > 1) return false;
        //   BasicConstraints ::= SEQUENCE {
        //        cA                      BOOLEAN DEFAULT FALSE,
        //        pathLenConstraint       INTEGER (0..MAX) OPTIONAL }
        der::Reader value(parts->extension(kBasicConstraintsOid)->value), constraints;
        bool ca = false;
        if (!value.readSequence(constraints) || !value.empty() || constraints.peekTag() != der::tag::kBoolean ||
            !constraints.readBoolean(ca) || !ca)
            return false;
        if (const ExtensionView* usage = parts->extension(kKeyUsageOid)) {
            //   KeyUsage ::= BIT STRING { ..., keyCertSign (5), ... }
            der::Reader bits(usage->value);
            ByteView octets;
            std::uint8_t unused = 0;
            if (!bits.readBitString(octets, unused) || octets.empty() || (octets[0] & 0x04) == 0) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<Bytes> ChainValidator::_findIssuerInList(ByteView issuerName, const std::vector<Bytes>& candidates) {
    const auto subjects = subjectNames(std::vector<ByteView>(candidates.begin(), candidates.end()));
    const auto index = subjectIndex(issuerName, subjects);
    if (!index) return std::nullopt;
    return candidates[*index];
}

void ChainValidator::_requireCaIssuers(ChainBuildResult& result) {
    // RFC 5280 6.1.4 (k): every certificate that issued another one in the
    // path must be a CA. A trust anchor that ends the chain is taken as it
    // is (6.1.1 (d)): it may be a version 1 root without extensions.
    std::size_t end = result.certificates.size();
    if (result.isTrusted && end > 0) --end;
    for (std::size_t i = 1; i < end; ++i) {
        if (!isCaCertificate(result.certificates[i].der))
            result.errors.push_back("Issuer at chain position " + position(i) + " is not a CA certificate.");
    }
}

void ChainValidator::_checkExtensions(ChainBuildResult& result) {
    const auto& chain = result.certificates;
    std::size_t intermediates = 0;  // non-self-issued CA certificates below the one looked at
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const auto parts = splitCertificate(chain[i].der);
        if (!parts) continue;  // an anchor of the trusted list may be laxer than splitCertificate
        for (const ExtensionView& e : parts->extensions) {
            if (!e.critical) continue;
            if (std::find(std::begin(kKnownExtensions), std::end(kKnownExtensions), e.oid) != std::end(kKnownExtensions))
                continue;
            result.warnings.push_back("Unsupported critical extension " + e.oid + " in the certificate at chain position " +
                                      position(i) + ".");
            result.isTrusted = false;
        }
        if (i == 0) {
            //   KeyUsage ::= BIT STRING { digitalSignature (0), nonRepudiation (1), ... }
            if (const ExtensionView* usage = parts->extension(kKeyUsageOid)) {
                der::Reader bits(usage->value);
                ByteView octets;
                std::uint8_t unused = 0;
                if (!bits.readBitString(octets, unused) || octets.empty() || (octets[0] & 0xC0) == 0)
                    result.errors.emplace_back(
                        "Signer certificate's key usage allows neither digitalSignature nor nonRepudiation.");
            }
            continue;
        }
        // RFC 5280 6.1.4 (l), (m): a CA's pathLenConstraint bounds the
        // non-self-issued intermediate certificates below it.
        if (const auto limit = pathLenConstraint(*parts); limit && intermediates > *limit)
            result.errors.push_back("Path length constraint of the certificate at chain position " + position(i) +
                                    " is exceeded.");
        if (!sameName(parts->issuer.encoding, parts->subject.encoding)) ++intermediates;
    }
}

ChainBuildResult ChainValidator::buildChain(const std::vector<Bytes>& candidates, ByteView signer,
                                            const std::vector<CertificateInfo>& trusted) {
    ChainBuildResult result;
    try {
        const std::vector<ByteView> candidateDers(candidates.begin(), candidates.end());
        const auto candidateSubjects = subjectNames(candidateDers);
        std::vector<ByteView> anchorDers;
        for (const CertificateInfo& t : trusted) anchorDers.emplace_back(t.derBytes);
        const auto anchorSubjects = subjectNames(anchorDers);
        Bytes current(signer.begin(), signer.end());
        std::set<std::string> seen;
        while (true) {
            if (result.certificates.size() == kMaxChainLength) {
                result.warnings.push_back("Chain longer than " + std::to_string(kMaxChainLength) + " certificates.");
                break;
            }
            CertificateInfo info;
            try {
                info = X509Parser::parse(current, "chain", {});
            } catch (const std::exception& e) {
                result.warnings.push_back(std::string("Chain parse error: ") + e.what());
                break;
            }
            const auto parts = splitCertificate(current);
            if (!parts) {
                result.warnings.push_back("Chain parse error: malformed certificate " + info.thumbprint);
                break;
            }
            if (!seen.insert(info.thumbprint).second) {
                result.warnings.push_back("Loop detected at " + info.thumbprint + ".");
                break;
            }
            const Bytes issuerName(parts->issuer.encoding.begin(), parts->issuer.encoding.end());
            const bool selfIssued = sameName(parts->issuer.encoding, parts->subject.encoding);
            result.certificates.push_back({std::move(info), current});
            if (selfIssued) {
                result.isComplete = true;
                break;
            }
            // The trusted list is searched first, so a trusted CA always wins
            // over an embedded certificate of the same name.
            if (const auto anchorIndex = issuerIndex(current, issuerName, anchorSubjects, anchorDers)) {
                const CertificateInfo* anchor = &trusted[*anchorIndex];
                result.certificates.push_back({*anchor, anchor->derBytes});
                result.isComplete = true;
                result.isTrusted = true;
                result.trustAnchor = anchor->subjectCN();
                break;
            }
            const auto next = issuerIndex(current, issuerName, candidateSubjects, candidateDers);
            if (!next) {
                result.warnings.push_back("Issuer not found for: " + result.certificates.back().info.subject);
                break;
            }
            current = candidates[*next];
        }
        // A self-signed root that is itself in the trusted list anchors the chain.
        if (!result.isTrusted && !result.certificates.empty()) {
            const CertificateInfo& last = result.certificates.back().info;
            const bool listed = std::any_of(trusted.begin(), trusted.end(),
                                            [&](const CertificateInfo& t) { return t.thumbprint == last.thumbprint; });
            if (listed) {
                result.isTrusted = true;
                result.trustAnchor = last.subjectCN();
            }
        }
        _requireCaIssuers(result);
        _checkExtensions(result);
        if (!result.errors.empty() || !result.isTrusted) {
            result.isTrusted = false;
            result.trustAnchor.reset();
        }
    } catch (const std::exception& e) {
        result.warnings.push_back(std::string("Chain parse error: ") + e.what());
        result.isComplete = false;
        result.isTrusted = false;
        result.trustAnchor.reset();
    }
    return result;
}

PathCheck ChainValidator::checkPath(const ChainBuildResult& chain, DateTime at, DateTime present) {
    PathCheck out;
    const auto& members = chain.certificates;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const CertificateInfo& info = members[i].info;
        const std::string who = i == 0 ? "Signer certificate" : "Certificate at chain position " + position(i);
        // RFC 5280 6.1.3 (a)(2), at the time the signature claims.
        if (info.isNotYetValidAt(at))
            out.errors.push_back(who + " is not yet valid.");
        else if (info.isExpiredAt(at))
            out.errors.push_back(who + " is expired.");
        else if (info.isExpiredAt(present))
            out.warnings.push_back(who + " has expired since the signing time, and nothing proves the signature "
                                         "was made before then.");
        if (info.keyAlgorithm == "RSA" && info.keySize > 0 && info.keySize < kMinimumRsaBits)
            out.warnings.push_back("Weak algorithm: RSA key of " + std::to_string(info.keySize) +
                                   " bits in the certificate at chain position " + position(i) + ".");
    }
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        const auto parts = splitCertificate(members[i].der);
        if (parts) {
            if (auto weak = weakSignatureAlgorithm(parts->signatureAlgorithmOid)) {
                out.warnings.push_back(*weak + " on the certificate at chain position " + position(i) + ".");
                continue;
            }
        }
        if (!verifyIssuerSignature(members[i].der, members[i + 1].der))
            out.errors.push_back("Issuer signature invalid at chain position " + position(i + 1) + ".");
    }
    return out;
}

std::vector<bool> ChainValidator::verifyChainSignatures(const std::vector<CertWithDer>& chain) {
    std::vector<bool> out;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) out.push_back(verifyIssuerSignature(chain[i].der, chain[i + 1].der));
    return out;
}

}  // namespace korvessa::crypto
