#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/c_handle.h"
#include "core/cms/cms_parser.h"
#include "core/domain/enums.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace korvessa::crypto {

// What `CmsVerifier::checkSigner` found about one SignerInfo. The caller
// words the verdict.
struct CmsSignerCheck {
    bool messageDigestPresent = false;
    bool messageDigestMatches = false;  // present, and equal to the content digest
    bool signedAttributesPresent = false;
    // The signature over the signed attributes verifies with the key of the
    // given certificate; always false without signed attributes.
    bool signatureValid = false;
    // Set when the signature algorithm is one this verifier does not check
    // (then `signatureValid` is false and says nothing): its OID, or what of
    // its RSASSA-PSS parameters is not supported.
    std::optional<std::string> unsupportedAlgorithm;
};

// RSASSA-PSS as a signature algorithm identifier names it (RFC 4055 3.1).
struct RsaPssParameters {
    HashAlgorithm hash = HashAlgorithm::sha256;
    HashAlgorithm mgf1Hash = HashAlgorithm::sha256;
    std::uint32_t saltLength = 0;
};

// How a SignerInfo's signingCertificate / signingCertificateV2 attributes
// (RFC 5035) stand to the certificate whose key verified the signature.
enum class SigningCertificateBinding {
    absent,           // no such attribute: nothing binds the certificate
    matches,          // every value names this certificate
    mismatch,         // a value names another certificate
    malformed,        // a value cannot be read
    unsupportedHash,  // a value uses a hash this verifier lacks; no value mismatches
};

// The cryptographic checks of signature verification: digests, RSA PKCS#1
// v1.5 (RFC 8017 8.2.2), RSASSA-PSS (RFC 8017 8.1.2) with SHA-256/384/512
// and MGF1, and ECDSA on P-256, P-384 and P-521 (FIPS 186-4)
// against the public key of a DER certificate. No check throws: a key of
// another type, an unknown curve, a malformed signature or certificate and a
// wrong padding all answer false. Stateless; safe from any thread.
class CmsVerifier {
public:
    // SHA-256, SHA-384 or SHA-512 of `data`.
    static Bytes computeHash(ByteView data, HashAlgorithm algorithm);
    // The algorithm of a digest OID 2.16.840.1.101.3.4.2.1/.2/.3; nullopt
    // for any other.
    static std::optional<HashAlgorithm> hashAlgorithmForOid(std::string_view oid);

    // RSASSA-PKCS1-v1_5 over `signedBytes` (the data; it is digested here)
    // with the rsaEncryption key of `certificateDer`. The recovered
    // DigestInfo may omit the NULL parameters of its AlgorithmIdentifier.
    static bool verifyRsaSignature(HashAlgorithm algorithm, ByteView signature, ByteView signedBytes,
                                   ByteView certificateDer);
    // The same over a digest the caller computed.
    static bool verifyRsaDigest(HashAlgorithm algorithm, ByteView signature, ByteView digest,
                                ByteView certificateDer);
    // RSASSA-PSS over a digest with the key of `certificateDer`, which may be
    // an rsaEncryption or an id-RSASSA-PSS key (RFC 4055 1.2).
    static bool verifyRsaPssDigest(const RsaPssParameters& parameters, ByteView signature, ByteView digest,
                                   ByteView certificateDer);
    // Reads RSASSA-PSS-params (the encoding after the id-RSASSA-PSS OID).
    // Nullopt, with the reason in `unsupported`, for SHA-1 (the DEFAULT),
    // another mask generation than MGF1, a trailer other than 0xBC, or
    // anything malformed.
    static std::optional<RsaPssParameters> readRsaPssParameters(ByteView parameters, std::string& unsupported);

    // ECDSA of a DER ECDSA-Sig-Value (RFC 3279 2.2.3) over `digest`, which
    // is not hashed again; a digest longer than the curve order is cut to
    // its leftmost bits (SEC 1 4.1.4 step 5).
    static bool verifyEcdsaSignature(ByteView derSignature, ByteView digest, ByteView certificateDer);

    // The two checks of a SignerInfo (RFC 5652 5.4, 5.6): its messageDigest
    // against `contentDigest`, the digest of the signed content under
    // `algorithm` (computed by the caller, so content of any size can be
    // streamed through crypto::Hasher or crypto::digestFile), and its
    // signature over the signed attributes with the key of
    // `signerCertificateDer` by its signature algorithm: rsaEncryption or
    // sha256/384/512WithRSAEncryption (PKCS#1 v1.5), id-RSASSA-PSS with
    // parameters whose hash is `algorithm`, id-ecPublicKey or
    // ecdsa-with-SHA256/384/512. Any other is reported as unsupported.
    static CmsSignerCheck checkSigner(const ParsedSignerInfo& signerInfo, HashAlgorithm algorithm,
                                      ByteView contentDigest, ByteView signerCertificateDer);
    // RFC 5035 5.4: the certificate hash of each signingCertificate(V2)
    // value, and its issuer and serial number when given, must name
    // `signerCertificateDer`. Meaningful only once the signature verified
    // with that certificate's key: the attributes are signed.
    static SigningCertificateBinding checkSigningCertificate(const ParsedSignerInfo& signerInfo,
                                                             ByteView signerCertificateDer);

    // The certificate among `certificates` that the SignerInfo's sid names:
    // by subjectKeyIdentifier extension, or by issuer Name and serial number
    // compared as integers (RFC 5652 5.3). Only one that splits is returned.
    static std::optional<Bytes> findSignerCertificate(const std::vector<Bytes>& certificates,
                                                      const ParsedSignerInfo& signerInfo);

    // The same for content held in memory.
    static CmsSignerCheck checkSignerOverContent(const ParsedSignerInfo& signerInfo, HashAlgorithm algorithm,
                                                 ByteView content, ByteView signerCertificateDer);

private:
    friend struct CmsVerifierTestAccess;  // the unit test reaches the helpers through it

    using PublicKey = EvpPkey;

    // The certificate's key when its SubjectPublicKeyInfo names
    // rsaEncryption (not RSA-PSS); null otherwise or on any error.
    static PublicKey _extractRsaPublicKey(ByteView certificateDer);
    // The same, also for an id-RSASSA-PSS key.
    static PublicKey _extractRsaPssCapableKey(ByteView certificateDer);
    // The certificate's key when it is id-ecPublicKey on a named curve that
    // `_curveDomainForOid` knows, as a compressed or uncompressed point on
    // that curve; null otherwise or on any error.
    static PublicKey _extractEcPublicKey(ByteView certificateDer);
    // OpenSSL's name of a named-curve OID: "prime256v1", "secp384r1",
    // "secp521r1"; nullopt for any other curve.
    static std::optional<std::string_view> _curveDomainForOid(std::string_view oid);
};

}  // namespace korvessa::crypto
