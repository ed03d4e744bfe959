/*
 * Builds DER-encoded detached CMS SignedData for attack cases, nesting der::build writer lambdas
 * from ContentInfo down to each SignerInfo. Attribute helpers return finished Attribute encodings,
 * which a SignerSpec lists in the order they are to be written. writeSignerInfo encodes those
 * attributes as a SET, signs that encoding with the key unless a fixed signature is given, and
 * places the SET's content under the [0] tag. signedData adds the certificates as given, one
 * SHA-256 digest algorithm and an encapsulated content type with no content, so the signed data
 * itself never appears.
 */
#pragma once

// Detached CMS SignedData (RFC 5652) written field by field for attack
// files: whatever signed attributes, certificates, signer identifiers and
// signature algorithms a case needs, with a real signature by the given key
// over the signed attributes given. Header-only; link korvessa_pki,
// korvessa_der and OpenSSL::Crypto.

#include <openssl/evp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "core/pki/certificate_parts.h"
#include "support/openssl_test_pki.h"

namespace korvessa::test::cms {

inline constexpr std::string_view kData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kContentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view kSigningCertificate = "1.2.840.113549.1.9.16.2.12";
inline constexpr std::string_view kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view kSha1 = "1.3.14.3.2.26";
inline constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view kSha256WithRsa = "1.2.840.113549.1.1.11";
inline constexpr std::string_view kEcdsaWithSha256 = "1.2.840.10045.4.3.2";
inline constexpr std::string_view kEd25519 = "1.3.101.112";

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
inline Bytes attribute(std::string_view type, const der::Writer::Body& values) {
    // The values callback writes the AttributeValue elements straight into the SET, so a caller
    // can give zero, one or several values.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& a) {
            a.oid(type);
            a.set(values);
        });
    });
}

// With no argument, the content type is the id-data constant.
inline Bytes contentType(std::string_view oid = kData) {
    return attribute(kContentType, [&](der::Writer& v) { v.oid(oid); });
}

inline Bytes messageDigest(ByteView digest) {
    return attribute(kMessageDigest, [&](der::Writer& v) { v.octetString(digest); });
}

// What a signer writes into an ESSCertID(v2) for a certificate (RFC 5035 3).
struct EssCertIdSpec {
    bool v2 = true;
    bool withHashAlgorithm = false;  // v2: write the DEFAULT SHA-256 identifier
    std::string hashAlgorithm = std::string(kSha256);  // v2 only; v1 is SHA-1
    bool withIssuerSerial = true;
    std::optional<Bytes> serialOverride;  // content octets of another serial number
};

inline Bytes signingCertificate(const Bytes& certificate, const EssCertIdSpec& spec = {}) {
    const auto parts = crypto::splitCertificate(certificate);
    if (!parts) throw std::runtime_error("not a certificate");
    // Digest choice: v1 always uses SHA-1; v2 with hashAlgorithm equal to kSha256 uses SHA-256;
    // any other hashAlgorithm string gives a SHA-512 digest while that string is still written as
    // the OID.
    const crypto::DigestKind kind = !spec.v2                           ? crypto::DigestKind::sha1
                                    : spec.hashAlgorithm == kSha256 ? crypto::DigestKind::sha256
                                                                    : crypto::DigestKind::sha512;
    return attribute(spec.v2 ? kSigningCertificateV2 : kSigningCertificate, [&](der::Writer& v) {
        v.sequence([&](der::Writer& signingCertificate) {
            signingCertificate.sequence([&](der::Writer& certs) {
                certs.sequence([&](der::Writer& id) {
                    // The AlgorithmIdentifier is left out for the SHA-256 default unless
                    // withHashAlgorithm forces it, and v1 never writes one; when written it holds
                    // the OID and no parameters.
                    if (spec.v2 && (spec.withHashAlgorithm || spec.hashAlgorithm != kSha256))
                        id.sequence([&](der::Writer& a) { a.oid(spec.hashAlgorithm); });
                    id.octetString(crypto::digest(kind, certificate));
                    // Returning here ends the ESSCertID after the certificate hash, with no
                    // IssuerSerial.
                    if (!spec.withIssuerSerial) return;
                    id.sequence([&](der::Writer& issuerSerial) {
                        issuerSerial.sequence([&](der::Writer& names) {
                            // GeneralNames holding one directoryName ([4]) that wraps the issuer
                            // Name exactly as encoded in the certificate.
                            names.constructed(der::tag::contextConstructed(4),
                                              [&](der::Writer& dn) { dn.raw(parts->issuer.encoding); });
                        });
                        // An override supplies the INTEGER content octets as given; the default
                        // copies the certificate's own serial number content.
                        issuerSerial.element(der::tag::kInteger,
                                             spec.serialOverride ? ByteView(*spec.serialOverride)
                                                                 : parts->serialNumber.content);
                    });
                });
            });
        });
    });
}

// The SubjectKeyIdentifier extension's key identifier.
inline Bytes subjectKeyIdentifierOf(const Bytes& certificate) {
    const auto parts = crypto::splitCertificate(certificate);
    // A missing extension leaves an empty view, so readOctetString fails and both a missing and a
    // malformed extension throw the same error.
    const crypto::ExtensionView* ski = parts ? parts->extension("2.5.29.14") : nullptr;
    ByteView id;
    der::Reader value(ski ? ski->value : ByteView{});
    if (!ski || !value.readOctetString(id)) throw std::runtime_error("certificate has no subjectKeyIdentifier");
    return Bytes(id.begin(), id.end());
}

// The certificate and key are raw pointers that writeSignerInfo dereferences, so both must be
// non-null and must outlive the call.
struct SignerSpec {
    const Bytes* certificate = nullptr;  // the one sid names
    EVP_PKEY* key = nullptr;             // signs the signed attributes
    bool bySubjectKeyIdentifier = false;
    std::vector<Bytes> signedAttributes;  // Attribute encodings, in this order
    std::string signatureAlgorithm;       // empty: SHA-256 with the key's algorithm
    Bytes signatureParameters;            // encoded after the algorithm's OID
    std::optional<Bytes> signature;       // written instead of a real one
};

// SET OF Attribute as signed (RFC 5652 5.4).
inline Bytes signedAttributesSet(const SignerSpec& s) {
    // The attributes are written in the given order with no sorting, so a test can produce an
    // out-of-order SET.
    return der::build([&](der::Writer& w) {
        w.set([&](der::Writer& set) {
            for (const Bytes& a : s.signedAttributes) set.raw(a);
        });
    });
}

// SHA-256 with RSA PKCS#1 v1.5 or ECDSA; Ed25519 signs the data itself (RFC 8419).
inline Bytes signSha256(EVP_PKEY* key, ByteView data) {
    // A first EVP_DigestSign with a null buffer asks for the maximum signature length; the second
    // call signs. The resize matters for ECDSA, whose DER signature can be shorter than that
    // maximum.
    CHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // Ed25519 needs a null digest in EVP_DigestSignInit and signs the data in one pass; every
    // other key type hashes it with SHA-256.
    const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    sslCheck(ctx && EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
                 EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) == 1,
             "EVP_DigestSignInit");
    Bytes signature(length);
    sslCheck(EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) == 1, "EVP_DigestSign");
    signature.resize(length);
    return signature;
}

inline void writeSignerInfo(der::Writer& w, const SignerSpec& s) {
    const auto parts = crypto::splitCertificate(*s.certificate);
    if (!parts) throw std::runtime_error("not a certificate");
    const Bytes attributes = signedAttributesSet(s);
    const int type = EVP_PKEY_get_base_id(s.key);
    //   SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm, signedAttrs [0] IMPLICIT,
    //                             signatureAlgorithm, signature }
    w.sequence([&](der::Writer& si) {
        // Version 3 goes with a subjectKeyIdentifier sid and version 1 with issuerAndSerialNumber.
        si.integer(std::uint64_t{s.bySubjectKeyIdentifier ? 3u : 1u});
        if (s.bySubjectKeyIdentifier) {
            si.element(der::tag::contextPrimitive(0), subjectKeyIdentifierOf(*s.certificate));
        } else {
            si.sequence([&](der::Writer& sid) {
                sid.raw(parts->issuer.encoding);
                sid.raw(parts->serialNumber.encoding);
            });
        }
        // The digest algorithm is always SHA-256, even when signatureAlgorithm names something
        // else.
        si.sequence([&](der::Writer& a) { a.oid(kSha256); });
        // The signature covers the full SET encoding with its universal SET tag, while the
        // SignerInfo carries the same content octets under [0] IMPLICIT.
        const auto set = der::parseSingle(attributes);
        si.element(der::tag::contextConstructed(0), set->content);
        si.sequence([&](der::Writer& a) {
            // An explicit OID wins; otherwise the key type chooses, and any type other than EC or
            // Ed25519 gets SHA-256 with RSA.
            a.oid(!s.signatureAlgorithm.empty() ? std::string_view(s.signatureAlgorithm)
                  : type == EVP_PKEY_EC         ? kEcdsaWithSha256
                  : type == EVP_PKEY_ED25519    ? kEd25519
                                                : kSha256WithRsa);
            // Empty parameters write nothing, so the AlgorithmIdentifier has no NULL after the
            // OID.
            if (!s.signatureParameters.empty()) a.raw(s.signatureParameters);
        });
        // A fixed signature is written as given; otherwise the signature is a real SHA-256 (or
        // Ed25519) signature over the attributes, even when signatureAlgorithm claims another
        // algorithm.
        si.octetString(s.signature ? *s.signature : signSha256(s.key, attributes));
    });
}

//   ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT SignedData }
//   SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo,
//                             certificates [0] IMPLICIT, signerInfos }
inline Bytes signedData(const std::vector<Bytes>& certificates, const std::vector<SignerSpec>& signers,
                        std::string_view eContentType = kData) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& ci) {
            ci.oid(kSignedData);
            ci.explicitTag(0, [&](der::Writer& content) {
                content.sequence([&](der::Writer& sd) {
                    // RFC 5652 5.1: 3 with a subjectKeyIdentifier sid or other content, else 1.
                    bool v3 = eContentType != kData;
                    // For example, id-data with one signer identified by subjectKeyIdentifier
                    // gives version 3, and id-data with only issuerAndSerialNumber signers gives
                    // 1.
                    for (const SignerSpec& s : signers) v3 |= s.bySubjectKeyIdentifier;
                    sd.integer(std::uint64_t{v3 ? 3u : 1u});
                    sd.set([&](der::Writer& algorithms) {
                        // A single SHA-256 entry is listed however many signers there are.
                        algorithms.sequence([&](der::Writer& a) { a.oid(kSha256); });
                    });
                    // The encapsulated ContentInfo has only its type and no eContent, which makes
                    // the signature detached.
                    sd.sequence([&](der::Writer& encap) { encap.oid(eContentType); });
                    // The [0] certificates field is always written, and is present but empty when
                    // no certificates are given.
                    sd.constructed(der::tag::contextConstructed(0), [&](der::Writer& bag) {
                        for (const Bytes& c : certificates) bag.raw(c);
                    });
                    sd.set([&](der::Writer& infos) {
                        // SignerInfos are written in the given order with no sorting.
                        for (const SignerSpec& s : signers) writeSignerInfo(infos, s);
                    });
                });
            });
        });
    });
}

}  // namespace korvessa::test::cms
