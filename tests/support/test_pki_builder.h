/*
 * Builds keys, DER certificates, OCSP responses and CRLs in memory for tests, and passes every
 * OpenSSL step to sslCheck with a short label. The spec structs hold raw pointers to DER Bytes and
 * to EVP_PKEY objects that the caller owns, and these must stay alive for the call. Each builder
 * parses the DER it is given with toX509, so the output of issueRoot or issueCa can feed the next
 * issuer, an OcspSpec or a CrlSpec directly. All times are offsets in seconds from the wall clock
 * at the moment of the call, so two calls a second apart may differ in their validity fields.
 */
#pragma once

// Certificates with chosen extensions, OCSP responses and CRLs made with the
// OpenSSL library, for tests of chain building and revocation checks.
// Header-only; link OpenSSL::Crypto.

#include <openssl/ocsp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/time_format.h"
#include "support/openssl_test_pki.h"

namespace korvessa::test {

using X509CrlPtr = CHandle<X509_CRL, X509_CRL_free>;
using X509RevokedPtr = CHandle<X509_REVOKED, X509_REVOKED_free>;
using OcspBasicResp = CHandle<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspResponse = CHandle<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspCertIdPtr = CHandle<OCSP_CERTID, OCSP_CERTID_free>;
using OcspRequestPtr = CHandle<OCSP_REQUEST, OCSP_REQUEST_free>;
using Asn1TimePtr = CHandle<ASN1_TIME, ASN1_TIME_free>;
using Asn1ObjectPtr = CHandle<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1OctetPtr = CHandle<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// Any algorithm other than the exact string "RSA" gives an EC key. For RSA, `parameter` is read
// with std::stoi as the modulus size in bits (2048 when null). For EC it is the curve name (P-256
// when null).
inline EvpPkey generateKey(const char* algorithm, const char* parameter = nullptr) {
    EvpPkey key;
    if (std::string(algorithm) == "RSA")
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(parameter ? std::stoi(parameter) : 2048)));
    else
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", parameter ? parameter : "P-256"));
    // A null key from either branch, e.g. from an unknown curve name, is caught here.
    sslCheck(key != nullptr, "EVP_PKEY_Q_keygen");
    return key;
}

// d2i_X509 takes the address of a pointer and moves it forward past what it read, so it needs a
// local copy of the data pointer.
inline X509Ptr toX509(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    sslCheck(x != nullptr, "d2i_X509");
    return x;
}

// Serialises any OpenSSL object whose i2d function is given as the template argument.
template <class T, int (*I2d)(const T*, unsigned char**)>
Bytes derOf(const T* object) {
    // With a null output pointer the i2d function allocates the buffer itself; the bytes are
    // copied into Bytes, and that buffer is then released with OPENSSL_free.
    unsigned char* out = nullptr;
    const int len = I2d(object, &out);
    sslCheck(len > 0, "i2d");
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

// An extension added to a certificate verbatim. `oid` must be in dotted numeric form, because
// OBJ_txt2obj is called in numeric-only mode. `value` becomes the content of the extnValue OCTET
// STRING.
struct RawExtension {
    std::string oid;
    bool critical = false;
    Bytes value;  // DER of the extension's own type
};

// A v3 certificate (or v1 when `v1`) with only the extensions asked for.
struct IssueSpec {
    EVP_PKEY* key = nullptr;              // subject's key
    EVP_PKEY* issuerKey = nullptr;        // the subject's own key when null (self-signed)
    const Bytes* issuerCertificate = nullptr;  // its subject becomes the issuer name
    std::string commonName = "Leaf";
    std::string issuerCommonName;         // without an issuer certificate; empty: self-issued
    // Read with BN_hex2bn, so it must be hex digits without a prefix; serialHexOf returns this
    // form.
    std::string serialHex;                // random when empty
    bool v1 = false;
    std::optional<std::string> basicConstraints;  // e.g. "critical,CA:TRUE"
    std::optional<std::string> keyUsage;          // e.g. "critical,keyCertSign,cRLSign"
    std::optional<std::string> extendedKeyUsage;  // e.g. "OCSPSigning"
    std::optional<std::string> authorityInfoAccess;  // e.g. "OCSP;URI:http://..."
    std::optional<std::string> crlDistributionPoints;  // e.g. "URI:http://..."
    // Added after all the named extensions, in vector order.
    std::vector<RawExtension> rawExtensions;
    const EVP_MD* signatureDigest = nullptr;  // SHA-256 when null
    // Needs an RSA signer: with any other key the padding call fails at "PSS init".
    bool pss = false;                     // RSASSA-PSS signature
    // Both offsets are added to the current time by X509_gmtime_adj, so the defaults give a
    // certificate valid from one hour ago for 30 days.
    long notBeforeOffset = -3600;         // seconds from now
    long notAfterOffset = 30L * 24 * 3600;
    std::optional<std::string> notAfterText;  // e.g. "99991231235959Z"; the offset when unset
    // Without an issuer certificate: the issuer Name as these (field, value)
    // pairs, each its own RDN, instead of O=Korvessa Test,CN=issuerCommonName.
    std::vector<std::pair<std::string, std::string>> issuerNameEntries;
};

// Turns eight random bytes into hex. Clearing the top bit of the first byte keeps the DER INTEGER
// positive without a leading zero byte. Setting bit 0x10 keeps that byte non-zero. Together these
// make the serial always encode as exactly 8 bytes and the hex always have 16 digits.
inline std::string randomSerialHex() {
    unsigned char b[8];
    sslCheck(RAND_bytes(b, sizeof b) == 1, "RAND_bytes");
    // Example: a first byte of 0x80 becomes 0x00 here and 0x10 on the next line; 0xF3 becomes 0x73
    // and stays 0x73.
    b[0] &= 0x7F;
    b[0] |= 0x10;
    return toHex(ByteView(b, sizeof b));
}

// Builds the certificate in the order version, serial, subject, issuer, validity, public key,
// extensions, and signs it last, because the signature covers every field set before it.
inline Bytes issueCertificate(const IssueSpec& spec) {
    X509Ptr x(X509_new());
    sslCheck(x != nullptr, "X509_new");
    sslCheck(X509_set_version(x.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");
    BIGNUM* raw = nullptr;
    const std::string serial = spec.serialHex.empty() ? randomSerialHex() : spec.serialHex;
    sslCheck(BN_hex2bn(&raw, serial.c_str()) > 0, "BN_hex2bn");
    // BigNum takes ownership of the BIGNUM that BN_hex2bn allocated into `raw`.
    BigNum bn(raw);
    Asn1Integer asn1Serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    sslCheck(asn1Serial && X509_set_serialNumber(x.get(), asn1Serial.get()) == 1, "serial");
    // Every name that setCn makes has two RDNs, O and then CN, with a fixed organisation text.
    auto setCn = [](X509_NAME* name, const std::string& cn) {
        sslCheck(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Korvessa Test"),
                                            -1, -1, 0) == 1 &&
                     X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1,
                 "name");
    };
    setCn(X509_get_subject_name(x.get()), spec.commonName);
    X509Ptr issuer;
    // The issuer name is chosen in this order: the issuer certificate's subject, else the explicit
    // entries, else setCn with issuerCommonName. When issuerCommonName is empty, setCn gets the
    // subject's own CN, which makes the name self-issued.
    if (spec.issuerCertificate) {
        issuer = toX509(*spec.issuerCertificate);
        sslCheck(X509_set_issuer_name(x.get(), X509_get_subject_name(issuer.get())) == 1, "issuer name");
    } else if (!spec.issuerNameEntries.empty()) {
        // Each pair becomes its own RDN, in vector order; a field name that OpenSSL does not know
        // makes the add fail.
        for (const auto& [field, value] : spec.issuerNameEntries)
            sslCheck(X509_NAME_add_entry_by_txt(X509_get_issuer_name(x.get()), field.c_str(), MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
                     "issuer name entry");
    } else {
        setCn(X509_get_issuer_name(x.get()), spec.issuerCommonName.empty() ? spec.commonName : spec.issuerCommonName);
    }
    sslCheck(X509_gmtime_adj(X509_getm_notBefore(x.get()), spec.notBeforeOffset) != nullptr, "notBefore");
    if (spec.notAfterText)
        sslCheck(ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), spec.notAfterText->c_str()) == 1, "notAfter text");
    else
        sslCheck(X509_gmtime_adj(X509_getm_notAfter(x.get()), spec.notAfterOffset) != nullptr, "notAfter");
    sslCheck(X509_set_pubkey(x.get(), spec.key) == 1, "X509_set_pubkey");
    // A v1 certificate gets no extensions, so every extension field of the spec, raw ones
    // included, is ignored when `v1` is set.
    if (!spec.v1) {
        X509V3_CTX ctx;
        // The context names the issuer certificate so that extension values which refer to the
        // issuer can be resolved; for a self-signed certificate the certificate itself stands in
        // as issuer.
        X509V3_set_ctx(&ctx, issuer ? issuer.get() : x.get(), x.get(), nullptr, nullptr, 0);
        // Each value uses OpenSSL's configuration syntax. An unset optional adds nothing, and a
        // value OpenSSL cannot parse leaves `ext` null and fails the check.
        auto add = [&](int nid, const std::optional<std::string>& value) {
            if (!value) return;
            X509Ext ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value->c_str()));
            sslCheck(ext && X509_add_ext(x.get(), ext.get(), -1) == 1, "extension");
        };
        add(NID_basic_constraints, spec.basicConstraints);
        add(NID_key_usage, spec.keyUsage);
        add(NID_ext_key_usage, spec.extendedKeyUsage);
        add(NID_info_access, spec.authorityInfoAccess);
        add(NID_crl_distribution_points, spec.crlDistributionPoints);
        for (const auto& raw : spec.rawExtensions) {
            Asn1ObjectPtr obj(OBJ_txt2obj(raw.oid.c_str(), 1));
            Asn1OctetPtr value(ASN1_OCTET_STRING_new());
            sslCheck(obj && value && ASN1_OCTET_STRING_set(value.get(), raw.value.data(), static_cast<int>(raw.value.size())) == 1,
                     "raw extension value");
            X509Ext ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), raw.critical ? 1 : 0, value.get()));
            sslCheck(ext && X509_add_ext(x.get(), ext.get(), -1) == 1, "raw extension");
        }
    }
    // Without issuerKey the subject's own key signs, which is what makes the certificate
    // self-signed. Nothing checks the issuer name against the signing key.
    EVP_PKEY* signer = spec.issuerKey ? spec.issuerKey : spec.key;
    const EVP_MD* md = spec.signatureDigest ? spec.signatureDigest : EVP_sha256();
    // PSS padding has to be set on the key context that EVP_DigestSignInit returns through pctx,
    // which X509_sign does not expose; pctx belongs to mctx and is not freed on its own.
    if (spec.pss) {
        CHandle<EVP_MD_CTX, EVP_MD_CTX_free> mctx(EVP_MD_CTX_new());
        EVP_PKEY_CTX* pctx = nullptr;
        sslCheck(mctx && EVP_DigestSignInit(mctx.get(), &pctx, md, nullptr, signer) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1,
                 "PSS init");
        sslCheck(X509_sign_ctx(x.get(), mctx.get()) > 0, "X509_sign_ctx");
    } else {
        sslCheck(X509_sign(x.get(), signer, md) > 0, "X509_sign");
    }
    return derOf<X509, i2d_X509>(x.get());
}

// A self-signed CA certificate (basicConstraints CA, keyCertSign and cRLSign).
inline Bytes issueRoot(EVP_PKEY* key, const std::string& cn) {
    // Every other field keeps the IssueSpec defaults: SHA-256, a random serial, and validity from
    // an hour ago for 30 days.
    IssueSpec spec;
    spec.key = key;
    spec.commonName = cn;
    spec.basicConstraints = "critical,CA:TRUE";
    spec.keyUsage = "critical,keyCertSign,cRLSign";
    return issueCertificate(spec);
}

// An intermediate CA certificate issued by `issuer`.
inline Bytes issueCa(EVP_PKEY* key, const std::string& cn, EVP_PKEY* issuerKey, const Bytes& issuer) {
    // Only the address of `issuer` goes into the spec, so it is parsed inside issueCertificate and
    // must be alive during the call.
    IssueSpec spec;
    spec.key = key;
    spec.commonName = cn;
    spec.issuerKey = issuerKey;
    spec.issuerCertificate = &issuer;
    spec.basicConstraints = "critical,CA:TRUE";
    spec.keyUsage = "critical,keyCertSign,cRLSign";
    return issueCertificate(spec);
}

// Describes one SingleResponse in a basic OCSP response. `certificate`, `issuer` and
// `signerCertificate` are all parsed unconditionally, so none of them may be null.
struct OcspSpec {
    const Bytes* certificate = nullptr;  // the CertID's certificate
    const Bytes* issuer = nullptr;       // the CertID's issuer
    // Only V_OCSP_CERTSTATUS_REVOKED makes use of the revocation fields below.
    int certStatus = V_OCSP_CERTSTATUS_GOOD;
    const Bytes* signerCertificate = nullptr;  // names the responder
    EVP_PKEY* signerKey = nullptr;
    // When false, the response carries no certificates, so a verifier has to find the responder
    // certificate by other means.
    bool includeSigner = false;
    long thisUpdateOffset = -60;
    // An empty optional leaves nextUpdate out of the response.
    std::optional<long> nextUpdateOffset = 3600;
    // The hash is used for both the issuer name hash and the issuer key hash in the CertID.
    const EVP_MD* certIdMd = nullptr;  // SHA-1 when null
    // A revoked status's RevokedInfo; reason OCSP_REVOKED_STATUS_NOSTATUS
    // (-1) leaves it out. An invalidity date goes into singleExtensions.
    long revocationOffset = -600;
    std::optional<DateTime> revocationTime;  // wins over revocationOffset
    int revocationReason = OCSP_REVOKED_STATUS_KEYCOMPROMISE;
    // Seconds from now for the invalidityDate; when unset, no extension is added.
    std::optional<long> invalidityOffset;
};

using Asn1EnumeratedPtr = CHandle<ASN1_ENUMERATED, ASN1_ENUMERATED_free>;

// Returns a successful OCSPResponse that holds one basic response with one SingleResponse, signed
// with SHA-256 by signerKey.
inline Bytes makeOcspResponse(const OcspSpec& spec) {
    X509Ptr subject = toX509(*spec.certificate);
    X509Ptr issuer = toX509(*spec.issuer);
    X509Ptr signer = toX509(*spec.signerCertificate);
    OcspCertIdPtr id(OCSP_cert_to_id(spec.certIdMd ? spec.certIdMd : EVP_sha1(), subject.get(), issuer.get()));
    sslCheck(id != nullptr, "OCSP_cert_to_id");
    OcspBasicResp basic(OCSP_BASICRESP_new());
    Asn1TimePtr thisUpdate(X509_gmtime_adj(nullptr, spec.thisUpdateOffset));
    Asn1TimePtr nextUpdate(spec.nextUpdateOffset ? X509_gmtime_adj(nullptr, *spec.nextUpdateOffset) : nullptr);
    // An explicit revocationTime is floored to whole seconds and used as is; otherwise the base is
    // now. Example: with no revocationTime and an offset of -600, the revocation time is ten
    // minutes ago. With revocationTime set, the offset passed below is 0, so revocationOffset is
    // ignored.
    const time_t revocationBase =
        spec.revocationTime
            ? static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(spec.revocationTime->time_since_epoch()).count())
            : time(nullptr);
    Asn1TimePtr revokedAt(
        ASN1_GENERALIZEDTIME_adj(nullptr, revocationBase, 0, spec.revocationTime ? 0 : spec.revocationOffset));
    // revokedAt is built and checked even for a good status, which does not use it. nextUpdate is
    // not checked, because null is its valid "absent" value.
    sslCheck(basic && thisUpdate && revokedAt, "OCSP_BASICRESP_new");
    const bool revoked = spec.certStatus == V_OCSP_CERTSTATUS_REVOKED;
    // Statuses other than revoked pass neither a reason nor a revocation time.
    OCSP_SINGLERESP* single = OCSP_basic_add1_status(basic.get(), id.get(), spec.certStatus,
                                                     revoked ? spec.revocationReason : -1,
                                                     revoked ? revokedAt.get() : nullptr, thisUpdate.get(),
                                                     nextUpdate.get());
    sslCheck(single != nullptr, "OCSP_basic_add1_status");
    // The invalidity date is measured from now, not from revocationTime.
    if (spec.invalidityOffset) {
        Asn1TimePtr invalid(ASN1_GENERALIZEDTIME_adj(nullptr, time(nullptr), 0, *spec.invalidityOffset));
        sslCheck(invalid && OCSP_SINGLERESP_add1_ext_i2d(single, NID_invalidity_date, invalid.get(), 0, 0) == 1,
                 "invalidityDate");
    }
    // OCSP_NOCERTS leaves out the certs field unless includeSigner is set. The responder is
    // identified from the signer certificate.
    sslCheck(OCSP_basic_sign(basic.get(), signer.get(), spec.signerKey, EVP_sha256(), nullptr,
                             spec.includeSigner ? 0 : OCSP_NOCERTS) == 1,
             "OCSP_basic_sign");
    OcspResponse response(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    sslCheck(response != nullptr, "OCSP_response_create");
    return derOf<OCSP_RESPONSE, i2d_OCSP_RESPONSE>(response.get());
}

// An unsigned OCSPResponse with only a status (RFC 6960 2.3), e.g. 3 tryLater.
inline Bytes makeOcspStatusOnly(int status) {
    // No basic response is passed, so only the responseStatus is encoded and no responseBytes are
    // written.
    OcspResponse response(OCSP_response_create(status, nullptr));
    sslCheck(response != nullptr, "OCSP_response_create");
    return derOf<OCSP_RESPONSE, i2d_OCSP_RESPONSE>(response.get());
}

// `issuerCertificate` must be non-null. Only its subject name is used, so signerKey alone decides
// whose signature the CRL carries.
struct CrlSpec {
    const Bytes* issuerCertificate = nullptr;  // its subject is the CRL's issuer
    EVP_PKEY* signerKey = nullptr;
    // Hex that BN_hex2bn can read, e.g. from serialHexOf; an empty vector gives a CRL with no
    // revoked entries.
    std::vector<std::string> revokedSerialsHex;
    long lastUpdateOffset = -60;
    // An empty optional leaves nextUpdate out.
    std::optional<long> nextUpdateOffset = 3600;
    bool deltaIndicator = false;  // a critical deltaCRLIndicator extension
    // Every entry's revocationDate, reasonCode (-1: none) and invalidityDate.
    long revocationOffset = -600;
    // Any value of 0 or above adds a reasonCode extension, so 0 is written rather than skipped.
    int revocationReason = -1;
    std::optional<long> invalidityOffset;
};

// Builds a v2 CRL named after the issuer certificate's subject, adds its revoked entries and
// extensions, sorts it and signs it with SHA-256.
inline Bytes makeCrl(const CrlSpec& spec) {
    X509CrlPtr crl(X509_CRL_new());
    X509Ptr issuer = toX509(*spec.issuerCertificate);
    sslCheck(crl && X509_CRL_set_version(crl.get(), X509_CRL_VERSION_2) == 1, "X509_CRL_set_version");
    sslCheck(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())) == 1, "CRL issuer");
    Asn1TimePtr last(X509_gmtime_adj(nullptr, spec.lastUpdateOffset));
    sslCheck(last && X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1, "lastUpdate");
    if (spec.nextUpdateOffset) {
        Asn1TimePtr next(X509_gmtime_adj(nullptr, *spec.nextUpdateOffset));
        sslCheck(next && X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1, "nextUpdate");
    }
    // Each entry is completed before it is handed over; X509_CRL_add0_revoked takes ownership,
    // which is why the handle releases it in that call.
    for (const auto& hex : spec.revokedSerialsHex) {
        X509RevokedPtr entry(X509_REVOKED_new());
        BIGNUM* raw = nullptr;
        sslCheck(BN_hex2bn(&raw, hex.c_str()) > 0, "BN_hex2bn");
        BigNum bn(raw);
        Asn1Integer serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
        // The offset is measured from now for each entry, so all entries share the same date, give
        // or take a second.
        Asn1TimePtr when(X509_gmtime_adj(nullptr, spec.revocationOffset));
        sslCheck(entry && serial && X509_REVOKED_set_serialNumber(entry.get(), serial.get()) == 1 &&
                     X509_REVOKED_set_revocationDate(entry.get(), when.get()) == 1,
                 "revoked entry");
        if (spec.revocationReason >= 0) {
            Asn1EnumeratedPtr reason(ASN1_ENUMERATED_new());
            sslCheck(reason && ASN1_ENUMERATED_set(reason.get(), spec.revocationReason) == 1 &&
                         X509_REVOKED_add1_ext_i2d(entry.get(), NID_crl_reason, reason.get(), 0, 0) == 1,
                     "reasonCode");
        }
        if (spec.invalidityOffset) {
            Asn1TimePtr invalid(ASN1_GENERALIZEDTIME_adj(nullptr, time(nullptr), 0, *spec.invalidityOffset));
            sslCheck(invalid && X509_REVOKED_add1_ext_i2d(entry.get(), NID_invalidity_date, invalid.get(), 0, 0) == 1,
                     "invalidityDate");
        }
        sslCheck(X509_CRL_add0_revoked(crl.get(), entry.release()) == 1, "X509_CRL_add0_revoked");
    }
    // The deltaCRLIndicator names base CRL number 1 and is added as critical (the argument 1).
    if (spec.deltaIndicator) {
        Asn1Integer base(ASN1_INTEGER_new());
        sslCheck(base && ASN1_INTEGER_set(base.get(), 1) == 1 &&
                     X509_CRL_add1_ext_i2d(crl.get(), NID_delta_crl, base.get(), 1, 0) == 1,
                 "deltaCRLIndicator");
    }
    // Sorting puts the revoked entries in serial order, and it must come before signing because
    // the signature covers the encoded list.
    sslCheck(X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), spec.signerKey, EVP_sha256()) > 0,
             "X509_CRL_sign");
    return derOf<X509_CRL, i2d_X509_CRL>(crl.get());
}

// The DER is parsed first, so invalid input fails in toX509 before any file is opened; an existing
// file at `path` is overwritten.
inline void writeCertificatePem(const std::string& path, const Bytes& der) {
    X509Ptr x = toX509(der);
    Bio bio(BIO_new_file(path.c_str(), "w"));
    sslCheck(bio && PEM_write_bio_X509(bio.get(), x.get()) == 1, "PEM_write_bio_X509");
}

// The key is written unencrypted: no cipher and no passphrase are given.
inline void writePrivateKeyPem(const std::string& path, EVP_PKEY* key) {
    Bio bio(BIO_new_file(path.c_str(), "w"));
    sslCheck(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
             "PEM_write_bio_PrivateKey");
}

// The certificate's serial number in the hex form BN_hex2bn reads.
inline std::string serialHexOf(const Bytes& certificate) {
    // BN_bn2hex gives hex without leading zeros, which BN_hex2bn reads back into the same serial.
    // For a serial from randomSerialHex the result is always 16 digits, because its first byte is
    // at least 0x10.
    X509Ptr x = toX509(certificate);
    BigNum bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
    char* hex = BN_bn2hex(bn.get());
    std::string out(hex);
    OPENSSL_free(hex);
    return out;
}

}  // namespace korvessa::test
