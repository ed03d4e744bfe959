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

#include "core/pki/certificate_parts.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"

namespace korvessa::crypto {
namespace {

template <auto Fn>
struct Deleter {
    template <class T>
    void operator()(T* p) const noexcept { Fn(p); }
};
using EvpPkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

constexpr std::string_view kEcdsaOidPrefix = "1.2.840.10045";
constexpr std::string_view kBasicConstraintsOid = "2.5.29.19";
constexpr std::string_view kKeyUsageOid = "2.5.29.15";
// Real chains have three to five members; the builder stops well beyond
// that, so that a signature carrying a long ladder of certificates that
// issue one another costs a bounded number of steps.
constexpr std::size_t kMaxChainLength = 16;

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
std::size_t countOf(const CertificateParts& parts, std::string_view oid) {
    return static_cast<std::size_t>(std::count_if(parts.extensions.begin(), parts.extensions.end(),
                                                  [&](const ExtensionView& e) { return e.oid == oid; }));
}

}  // namespace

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

std::optional<Bytes> ChainValidator::_findIssuerInList(const std::string& issuerName,
                                                       const std::vector<Bytes>& candidates) {
    for (const Bytes& candidate : candidates) {
        try {
            if (X509Parser::parse(candidate, "chain", {}).subject == issuerName) return candidate;
        } catch (const std::exception&) {
            // Not a certificate: the signature may carry anything in its bag.
        }
    }
    return std::nullopt;
}

void ChainValidator::_requireCaIssuers(ChainBuildResult& result) {
    // RFC 5280 6.1.4 (k): every certificate that issued another one in the
    // path must be a CA. A trust anchor that ends the chain is taken as it
    // is (6.1.1 (d)): it may be a version 1 root without extensions.
    std::size_t end = result.certificates.size();
    if (result.isTrusted && end > 0) --end;
    for (std::size_t i = 1; i < end; ++i) {
        if (!isCaCertificate(result.certificates[i].der))
            result.errors.push_back("Issuer at chain position " + std::to_string(i) + " is not a CA certificate.");
    }
    if (!result.errors.empty()) {
        result.isTrusted = false;
        result.trustAnchor.reset();
    }
}

ChainBuildResult ChainValidator::buildChain(const std::vector<Bytes>& candidates, ByteView signer,
                                            const std::vector<CertificateInfo>& trusted) {
    ChainBuildResult result;
    try {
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
            if (!seen.insert(info.thumbprint).second) {
                result.warnings.push_back("Loop detected at " + info.thumbprint + ".");
                break;
            }
            const std::string issuer = info.issuer;
            const bool selfSigned = info.issuer == info.subject;
            result.certificates.push_back({std::move(info), current});
            if (selfSigned) {
                result.isComplete = true;
                break;
            }
            // The trusted list is searched first, so a trusted CA always wins
            // over an embedded certificate of the same name.
            const auto anchor = std::find_if(trusted.begin(), trusted.end(),
                                             [&](const CertificateInfo& t) { return t.subject == issuer; });
            if (anchor != trusted.end()) {
                result.certificates.push_back({*anchor, anchor->derBytes});
                result.isComplete = true;
                result.isTrusted = true;
                result.trustAnchor = anchor->subjectCN();
                break;
            }
            auto next = _findIssuerInList(issuer, candidates);
            if (!next) {
                result.warnings.push_back("Issuer not found for: " + result.certificates.back().info.subject);
                break;
            }
            current = std::move(*next);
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
    } catch (const std::exception& e) {
        result.warnings.push_back(std::string("Chain parse error: ") + e.what());
        result.isComplete = false;
        result.isTrusted = false;
        result.trustAnchor.reset();
    }
    return result;
}

std::vector<bool> ChainValidator::verifyChainSignatures(const std::vector<CertWithDer>& chain) {
    std::vector<bool> out;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) out.push_back(verifyIssuerSignature(chain[i].der, chain[i + 1].der));
    return out;
}

}  // namespace korvessa::crypto
