/*
 * Checks a CMS SignerInfo against its signer certificate, using OpenSSL for the key operations.
 * checkSigner records whether messageDigest matches the given content digest. It then picks RSA
 * PKCS#1 v1.5, RSASSA-PSS or ECDSA from the signatureAlgorithm OID and verifies the signature over
 * the signed attributes. Public keys are taken only after the SubjectPublicKeyInfo algorithm (and,
 * for EC, the curve and point form) has been checked here. checkSigningCertificate and
 * findSignerCertificate bind a SignerInfo to a certificate through ESS certificate IDs,
 * subjectKeyIdentifier, or issuer and serial number.
 */
#include "core/cms/cms_verifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string>

#include "core/crypto/digest.h"
#include "core/der/der_writer.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/public_key_check.h"
#include "core/der/der_reader.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kRsaEncryptionOid = "1.2.840.113549.1.1.1";
constexpr std::string_view kEcPublicKeyOid = "1.2.840.10045.2.1";
constexpr std::string_view kRsaPssOid = "1.2.840.113549.1.1.10";
constexpr std::string_view kMgf1Oid = "1.2.840.113549.1.1.8";

// The signature schemes a SignerInfo's signatureAlgorithm may name here.
// RFC 5754 3.2 and RFC 8017 A.2.4 spell RSA PKCS#1 v1.5 either way; RFC
// 5753 7.1 (and common practice) ECDSA by key or by signature OID.
enum class Scheme { rsaPkcs1, rsaPss, ecdsa, unsupported };

// Three RSA signature OIDs besides rsaEncryption map to PKCS#1 v1.5, and three ECDSA signature
// OIDs besides the EC key OID map to ECDSA. Any other OID, the empty one included, is unsupported.
Scheme schemeOf(std::string_view oid) {
    if (oid == kRsaEncryptionOid || oid == "1.2.840.113549.1.1.11" || oid == "1.2.840.113549.1.1.12" ||
        oid == "1.2.840.113549.1.1.13")
        return Scheme::rsaPkcs1;
    if (oid == kRsaPssOid) return Scheme::rsaPss;
    if (oid == kEcPublicKeyOid || oid == "1.2.840.10045.4.3.2" || oid == "1.2.840.10045.4.3.3" ||
        oid == "1.2.840.10045.4.3.4")
        return Scheme::ecdsa;
    return Scheme::unsupported;
}

// Returns nullptr only for a value outside the three enumerators; verifyRsaPssDigest treats that
// as a failed check.
const EVP_MD* evpMd(HashAlgorithm h) {
    switch (h) {
        case HashAlgorithm::sha256: return EVP_sha256();
        case HashAlgorithm::sha384: return EVP_sha384();
        case HashAlgorithm::sha512: return EVP_sha512();
    }
    return nullptr;
}

//   HashAlgorithm ::= AlgorithmIdentifier   -- parameters NULL or absent (RFC 4055 2.1)
// `oid` is left at what was read, for the caller's message.
std::optional<HashAlgorithm> readHashIdentifier(der::Reader& in, std::string& oid) {
    der::Reader identifier;
    // Parameters may be absent or a single NULL, and anything else fails. Only the three SHA-2
    // hashes known to hashAlgorithmForOid are accepted, so a SHA-1 identifier also gives nullopt,
    // with `oid` set for the message.
    if (!in.readSequence(identifier) || !identifier.readOid(oid)) return std::nullopt;
    if (!identifier.empty() && (!identifier.readNull() || !identifier.empty())) return std::nullopt;
    return CmsVerifier::hashAlgorithmForOid(oid);
}

// A failed OpenSSL call leaves its reasons queued on this thread; they are
// answered here as false and must not surface in whatever the thread runs next.
struct ErrorQueueGuard {
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

//   Certificate  ::=  SEQUENCE  { tbsCertificate TBSCertificate, ... }
//   TBSCertificate  ::=  SEQUENCE  {
//        version         [0]  EXPLICIT Version DEFAULT v1,
//        serialNumber, signature, issuer, validity, subject,
//        subjectPublicKeyInfo SubjectPublicKeyInfo, ... }
//   SubjectPublicKeyInfo  ::=  SEQUENCE  {
//        algorithm            AlgorithmIdentifier,
//        subjectPublicKey     BIT STRING  }
// The certificate's SubjectPublicKeyInfo element and the OID of its
// algorithm; `algorithm` is left at what follows the OID (the parameters).
bool locateSubjectPublicKeyInfo(ByteView certificateDer, der::Element& spki, std::string& algorithmOid,
                                der::Reader& algorithm) {
    // False when the certificate does not split, or when the SPKI's first element is not a
    // SEQUENCE that starts with an OID.
    const auto certificate = splitCertificate(certificateDer);
    if (!certificate) return false;
    spki = certificate->subjectPublicKeyInfo;
    der::Reader fields(spki.content, 0, der::Lengths::anyDefinite);
    return fields.readSequence(algorithm) && algorithm.readOid(algorithmOid);
}

// Leaves the choice of decoder to OpenSSL only after the algorithm has been
// checked here, so an RSA-PSS or explicit-parameters key is never taken.
EvpPkey decodePublicKey(const der::Element& spki, int expectedType) {
    const unsigned char* p = spki.encoding.data();
    // d2i_PUBKEY parses the whole SubjectPublicKeyInfo encoding. A key of another base type is
    // dropped even when it decodes.
    EvpPkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.encoding.size())));
    if (key && EVP_PKEY_get_base_id(key.get()) != expectedType) return nullptr;
    return key;
}

// Unlike hashAlgorithmForOid, this also accepts SHA-1; any other OID gives nullopt.
std::optional<DigestKind> digestKindForOid(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return DigestKind::sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestKind::sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestKind::sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestKind::sha512;
    return std::nullopt;
}

// INTEGER content octets without the redundant leading octets of a lax encoder.
ByteView minimalInteger(ByteView c) {
    while (c.size() > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)))) c = c.subspan(1);
    // Drops a 0x00 before an octet whose top bit is clear, or a 0xFF before one whose top bit is
    // set. So 00 7F becomes 7F and FF 80 becomes 80, while 00 80 stays as it is, because the zero
    // keeps the value positive.
    return c;
}

}  // namespace

Bytes CmsVerifier::computeHash(ByteView data, HashAlgorithm algorithm) { return crypto::computeHash(data, algorithm); }

std::optional<HashAlgorithm> CmsVerifier::hashAlgorithmForOid(std::string_view digestOid) {
    // Only SHA-256, SHA-384 and SHA-512 are tried; anything else, SHA-1 included, is nullopt.
    for (const HashAlgorithm h : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512})
        if (oid(h) == digestOid) return h;
    return std::nullopt;
}

bool CmsVerifier::verifyRsaSignature(HashAlgorithm algorithm, ByteView signature, ByteView signedBytes,
                                     ByteView certificateDer) {
    try {
        // Hashes the signed bytes here and defers to verifyRsaDigest. Any exception, including one
        // from hashing, gives false.
        return verifyRsaDigest(algorithm, signature, computeHash(signedBytes, algorithm), certificateDer);
    } catch (const std::exception&) {
        return false;
    }
}

bool CmsVerifier::verifyRsaDigest(HashAlgorithm algorithm, ByteView signature, ByteView digest,
                                  ByteView certificateDer) {
    const ErrorQueueGuard guard;
    try {
        const PublicKey key = _extractRsaPublicKey(certificateDer);
        // A null key (not rsaEncryption, or not decodable) or an empty signature gives false
        // before OpenSSL is asked to verify.
        if (!key || signature.empty()) return false;
        return verifyRsaPkcs1Digest(key.get(), algorithm, signature, digest);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<RsaPssParameters> CmsVerifier::readRsaPssParameters(ByteView parameters, std::string& unsupported) {
    //   RSASSA-PSS-params  ::=  SEQUENCE  {
    //       hashAlgorithm      [0] HashAlgorithm DEFAULT sha1Identifier,
    //       maskGenAlgorithm   [1] MaskGenAlgorithm DEFAULT mgf1SHA1Identifier,
    //       saltLength         [2] INTEGER DEFAULT 20,
    //       trailerField       [3] INTEGER DEFAULT 1  }       -- RFC 4055 3.1
    //   MaskGenAlgorithm ::= AlgorithmIdentifier  -- id-mgf1 with a HashAlgorithm
    unsupported = "RSASSA-PSS with malformed parameters";
    // `unsupported` starts as the generic malformed message, so every structural failure below
    // leaves a reason. Where the parameters parse but name something refused, a specific reason
    // replaces it, and success clears it.
    der::Reader input(parameters), fields, field;
    if (!input.readSequence(fields) || !input.empty()) return std::nullopt;
    RsaPssParameters out;
    bool present = false;
    std::string oid;

    if (!fields.readOptional(der::tag::contextConstructed(0), field, present)) return std::nullopt;
    // An absent [0] means the SHA-1 default, which is refused; an absent [1] below is refused for
    // the same reason.
    if (!present) {
        unsupported = "RSASSA-PSS with SHA-1";
        return std::nullopt;
    }
    const auto hash = readHashIdentifier(field, oid);
    if (!hash || !field.empty()) {
        unsupported = "RSASSA-PSS with the hash " + oid;
        return std::nullopt;
    }
    out.hash = *hash;

    if (!fields.readOptional(der::tag::contextConstructed(1), field, present)) return std::nullopt;
    if (!present) {
        unsupported = "RSASSA-PSS with MGF1 over SHA-1";
        return std::nullopt;
    }
    der::Reader maskGeneration;
    // [1] must hold exactly one AlgorithmIdentifier whose OID is MGF1 and whose parameters are a
    // hash identifier.
    if (!field.readSequence(maskGeneration) || !field.empty() || !maskGeneration.readOid(oid)) return std::nullopt;
    if (oid != kMgf1Oid) {
        unsupported = "RSASSA-PSS with the mask generation " + oid;
        return std::nullopt;
    }
    const auto mgf1Hash = readHashIdentifier(maskGeneration, oid);
    if (!mgf1Hash || !maskGeneration.empty()) {
        unsupported = "RSASSA-PSS with MGF1 over " + oid;
        return std::nullopt;
    }
    out.mgf1Hash = *mgf1Hash;

    std::uint64_t salt = 20;
    if (!fields.readOptional(der::tag::contextConstructed(2), field, present)) return std::nullopt;
    // No modulus leaves room for a salt near 2^16 octets.
    if (present && (!field.readSmallUnsigned(salt) || !field.empty() || salt > 0xFFFF)) return std::nullopt;
    // The cast cannot overflow, since salt is at most 0xFFFF here; when absent it stays at the
    // default 20.
    out.saltLength = static_cast<std::uint32_t>(salt);

    if (!fields.readOptional(der::tag::contextConstructed(3), field, present)) return std::nullopt;
    std::uint64_t trailer = 1;
    if (present && (!field.readSmallUnsigned(trailer) || !field.empty())) return std::nullopt;
    if (trailer != 1) {
        unsupported = "RSASSA-PSS with the trailer field " + std::to_string(trailer);
        return std::nullopt;
    }
    // Any element left after [3] fails.
    if (!fields.empty()) return std::nullopt;
    unsupported.clear();
    return out;
}

bool CmsVerifier::verifyRsaPssDigest(const RsaPssParameters& parameters, ByteView signature, ByteView digest,
                                     ByteView certificateDer) {
    const ErrorQueueGuard guard;
    try {
        const PublicKey key = _extractRsaPssCapableKey(certificateDer);
        const EVP_MD* md = evpMd(parameters.hash);
        const EVP_MD* mgf1 = evpMd(parameters.mgf1Hash);
        // The digest must be exactly the hash's output size, for example 32 octets for SHA-256,
        // because EVP_PKEY_verify receives it already computed.
        if (!key || !md || !mgf1 || signature.empty() || digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
            return false;
        const EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        // Each setup step must return 1, and the chain stops at the first that does not. The salt
        // length set is the exact value read from the parameters.
        return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), mgf1) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(parameters.saltLength)) == 1 &&
               EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    } catch (const std::exception&) {
        return false;
    }
}

bool CmsVerifier::verifyEcdsaSignature(ByteView derSignature, ByteView digest, ByteView certificateDer) {
    const ErrorQueueGuard guard;
    try {
        //   ECDSA-Sig-Value  ::=  SEQUENCE  {
        //        r     INTEGER,
        //        s     INTEGER  }                              -- RFC 3279 2.2.3
        const auto sequence = der::parseSingle(derSignature);
        if (!sequence || sequence->tag != der::tag::kSequence) return false;
        der::Reader values(sequence->content);
        ByteView r, s;
        if (!values.readInteger(r) || !values.readInteger(s) || !values.empty()) return false;

        const PublicKey key = _extractEcPublicKey(certificateDer);
        if (!key) return false;
        return verifyEcdsaDigest(key.get(), derSignature, digest);
    } catch (const std::exception&) {
        return false;
    }
}

CmsSignerCheck CmsVerifier::checkSigner(const ParsedSignerInfo& signerInfo, HashAlgorithm algorithm,
                                        ByteView contentDigest, ByteView signerCertificateDer) {
    CmsSignerCheck check;
    // messageDigest is compared whatever the signature check finds, so a content mismatch is
    // reported even when the signature is valid, and the other way round.
    check.messageDigestPresent = signerInfo.messageDigest.has_value();
    check.messageDigestMatches = check.messageDigestPresent &&
                                 std::ranges::equal(*signerInfo.messageDigest, contentDigest);
    check.signedAttributesPresent = !signerInfo.signedAttributes.empty();
    // Without signed attributes nothing is verified, and signatureValid keeps its default.
    if (!check.signedAttributesPresent) return check;
    try {
        switch (schemeOf(signerInfo.signatureAlgorithmOid)) {
            case Scheme::rsaPkcs1:
                // The PKCS#1 path hashes the signed attributes inside verifyRsaSignature, while
                // ECDSA and PSS receive the digest computed here.
                check.signatureValid = verifyRsaSignature(algorithm, signerInfo.signature,
                                                          signerInfo.signedAttributes, signerCertificateDer);
                break;
            case Scheme::ecdsa:
                check.signatureValid = verifyEcdsaSignature(
                    signerInfo.signature, computeHash(signerInfo.signedAttributes, algorithm), signerCertificateDer);
                break;
            case Scheme::rsaPss: {
                std::string unsupported;
                const auto parameters = readRsaPssParameters(signerInfo.signatureAlgorithmParameters, unsupported);
                if (!parameters) {
                    check.unsupportedAlgorithm = unsupported;
                } else if (parameters->hash != algorithm) {
                    // RFC 4056 3.1: the PSS hash is the SignerInfo's digestAlgorithm.
                    check.unsupportedAlgorithm = "RSASSA-PSS whose hash is not the digest algorithm";
                } else {
                    check.signatureValid =
                        verifyRsaPssDigest(*parameters, signerInfo.signature,
                                           computeHash(signerInfo.signedAttributes, algorithm), signerCertificateDer);
                }
                break;
            }
            case Scheme::unsupported:
                // The unrecognised OID becomes the reason; an empty one is shown as (none).
                check.unsupportedAlgorithm =
                    signerInfo.signatureAlgorithmOid.empty() ? std::string("(none)") : signerInfo.signatureAlgorithmOid;
                break;
        }
    } catch (const std::exception&) {
        check.signatureValid = false;
    }
    return check;
}

SigningCertificateBinding CmsVerifier::checkSigningCertificate(const ParsedSignerInfo& signerInfo,
                                                               ByteView signerCertificateDer) {
    // Checked in order: a malformed attribute, then an absent one, then a certificate that does
    // not split.
    if (signerInfo.signingCertificateMalformed) return SigningCertificateBinding::malformed;
    if (signerInfo.signingCertificates.empty()) return SigningCertificateBinding::absent;
    const auto parts = splitCertificate(signerCertificateDer);
    if (!parts) return SigningCertificateBinding::mismatch;
    // As a signer writes it into DER signed attributes: a Name the
    // certificate stores with long-form lengths in the shortest form.
    // The certHash covers the certificate in DER (RFC 5035 3).
    Bytes issuer, der;
    try {
        // Either conversion may throw runtime_error, which counts as a mismatch.
        issuer = der::toMinimalLengths(parts->issuer);
        der = certificateDer(*parts);
    } catch (const std::runtime_error&) {
        return SigningCertificateBinding::mismatch;
    }
    // GeneralNames of the one directoryName [4] that the issuer is (RFC 5280
    // 4.2.1.6; [4] is EXPLICIT as Name is a CHOICE), as a signer writes it.
    const Bytes issuerNames = der::build([&](der::Writer& w) {
        w.constructed(der::tag::contextConstructed(4), [&](der::Writer& name) { name.raw(issuer); });
    });
    bool unsupported = false;
    // Every ESSCertID must agree with the certificate. Issuer names and serial are compared only
    // when present. An unknown hash algorithm sets a flag without stopping the loop, so a later
    // mismatch still wins, and matches is returned only when every ID passed with a known hash.
    for (const EssCertId& id : signerInfo.signingCertificates) {
        if (id.issuerNames && !std::ranges::equal(*id.issuerNames, issuerNames))
            return SigningCertificateBinding::mismatch;
        // Example: a serial written 00 7F by a lax encoder equals one stored as 7F.
        if (id.serialNumber && !std::ranges::equal(minimalInteger(*id.serialNumber),
                                                   minimalInteger(parts->serialNumber.content)))
            return SigningCertificateBinding::mismatch;
        const auto kind = digestKindForOid(id.hashAlgorithmOid);
        if (!kind)
            unsupported = true;
        else if (!std::ranges::equal(digest(*kind, der), id.certHash))
            return SigningCertificateBinding::mismatch;
    }
    return unsupported ? SigningCertificateBinding::unsupportedHash : SigningCertificateBinding::matches;
}

CmsSignerCheck CmsVerifier::checkSignerOverContent(const ParsedSignerInfo& signerInfo, HashAlgorithm algorithm,
                                                   ByteView content, ByteView signerCertificateDer) {
    Bytes contentDigest;
    try {
        contentDigest = computeHash(content, algorithm);
    } catch (const std::exception&) {
        // An empty digest matches no messageDigest; the signature is still checked.
    }
    return checkSigner(signerInfo, algorithm, contentDigest, signerCertificateDer);
}

CmsVerifier::PublicKey CmsVerifier::_extractRsaPublicKey(ByteView certificateDer) {
    der::Element spki;
    std::string algorithmOid;
    der::Reader parameters;
    if (!locateSubjectPublicKeyInfo(certificateDer, spki, algorithmOid, parameters)) return nullptr;
    // Only an rsaEncryption SPKI is taken here; an RSA-PSS key is refused here but accepted by
    // _extractRsaPssCapableKey.
    if (algorithmOid != kRsaEncryptionOid) return nullptr;
    return decodePublicKey(spki, EVP_PKEY_RSA);
}

CmsVerifier::PublicKey CmsVerifier::_extractRsaPssCapableKey(ByteView certificateDer) {
    der::Element spki;
    std::string algorithmOid;
    der::Reader parameters;
    if (!locateSubjectPublicKeyInfo(certificateDer, spki, algorithmOid, parameters)) return nullptr;
    // The SPKI algorithm decides which OpenSSL base type the decoded key must have.
    if (algorithmOid == kRsaEncryptionOid) return decodePublicKey(spki, EVP_PKEY_RSA);
    if (algorithmOid == kRsaPssOid) return decodePublicKey(spki, EVP_PKEY_RSA_PSS);
    return nullptr;
}

CmsVerifier::PublicKey CmsVerifier::_extractEcPublicKey(ByteView certificateDer) {
    //   ECParameters ::= CHOICE {
    //        namedCurve         OBJECT IDENTIFIER
    //        -- implicitCurve   NULL
    //        -- specifiedCurve  SpecifiedECDomain }        -- RFC 5480 2.1.1
    der::Element spki;
    std::string algorithmOid, curveOid;
    der::Reader parameters;
    if (!locateSubjectPublicKeyInfo(certificateDer, spki, algorithmOid, parameters)) return nullptr;
    // The parameters must be a namedCurve OID that _curveDomainForOid knows; NULL or explicit
    // parameters fail readOid or the lookup.
    if (algorithmOid != kEcPublicKeyOid || !parameters.readOid(curveOid) || !_curveDomainForOid(curveOid))
        return nullptr;
    // SEC 1 2.3.3: 02/03 compressed, 04 uncompressed. OpenSSL would also
    // take the hybrid forms 06/07, which RFC 5480 2.2 does not allow.
    der::Reader fields(spki.content, 0, der::Lengths::anyDefinite);
    ByteView point;
    std::uint8_t unusedBits = 0;
    // skip() passes over the AlgorithmIdentifier, so the BIT STRING read next is subjectPublicKey.
    // It must have no unused bits and a non-empty point.
    if (!fields.skip() || !fields.readBitString(point, unusedBits) || unusedBits != 0 || point.empty() ||
        (point[0] != 0x02 && point[0] != 0x03 && point[0] != 0x04))
        return nullptr;
    return decodePublicKey(spki, EVP_PKEY_EC);
}

std::optional<std::string_view> CmsVerifier::_curveDomainForOid(std::string_view oid) {
    // Maps the three supported named-curve OIDs to OpenSSL curve names; any other OID gives
    // nullopt.
    if (oid == "1.2.840.10045.3.1.7") return "prime256v1";
    if (oid == "1.3.132.0.34") return "secp384r1";
    if (oid == "1.3.132.0.35") return "secp521r1";
    return std::nullopt;
}

std::optional<Bytes> CmsVerifier::findSignerCertificate(const std::vector<Bytes>& certificates,
                                                        const ParsedSignerInfo& signer) {
    const auto withoutLeadingZeros = [](ByteView v) {
        while (v.size() > 1 && v[0] == 0x00) v = v.subspan(1);
        return v;
    };
    // Certificates are tried in the given order and the first match is returned; any that does not
    // split is skipped.
    for (const auto& der : certificates) {
        const auto parts = splitCertificate(der);
        if (!parts) continue;
        // When the signer has a subjectKeyIdentifier, only that is compared and issuer and serial
        // are ignored; without one, serial and issuer must both match.
        if (signer.subjectKeyIdentifier) {
            // RFC 5280 4.2.1.2: the certificate's own subjectKeyIdentifier
            // extension, compared as it stands (RFC 5652 5.3).
            const ExtensionView* ski = parts->extension("2.5.29.14");
            der::Reader value(ski ? ski->value : ByteView{});
            ByteView keyId;
            if (!ski || !value.readOctetString(keyId) || !value.empty() ||
                !std::ranges::equal(keyId, *signer.subjectKeyIdentifier))
                continue;
        } else if (!std::ranges::equal(withoutLeadingZeros(parts->serialNumber.content),
                                       withoutLeadingZeros(signer.serialNumber)) ||
                   !std::ranges::equal(parts->issuer.encoding, signer.issuerDer)) {
            continue;
        }
        return der;
    }
    return std::nullopt;
}

}  // namespace korvessa::crypto
