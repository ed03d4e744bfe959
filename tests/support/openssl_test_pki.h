/*
 * Builds test material with OpenSSL: DER certificates shaped by a CertSpec, private keys read from
 * PEM files, and signatures in the form a PKCS#11 token returns them. makeCertificate takes the
 * subject and optional issuer keys from the spec, so one call makes a self-signed certificate and
 * two calls make a CA and a certificate it signed. signLikeToken builds its RSA input with
 * digestInfo and turns OpenSSL's DER ECDSA output into fixed-width r and s. Each OpenSSL step goes
 * through sslCheck, which turns a failure into std::runtime_error naming the step.
 */
#pragma once

// Keys, certificates and token-like signatures made with OpenSSL for tests of
// the signature format builders. Header-only; link OpenSSL::Crypto.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/c_handle.h"
#include "core/domain/enums.h"

namespace korvessa::test {

using Asn1Integer = CHandle<ASN1_INTEGER, ASN1_INTEGER_free>;
using X509Ext = CHandle<X509_EXTENSION, X509_EXTENSION_free>;

// Reports the oldest queued OpenSSL error, then clears the queue so a later failure does not pick
// up this stale reason.
inline void sslCheck(bool ok, const char* what) {
    if (ok) return;
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(std::string("OpenSSL step failed: ") + what + ": " + reason);
}

// The field goes to X509_NAME_add_entry_by_txt as text and the value is added as UTF-8.
struct NameEntry {
    std::string field;  // short name, e.g. "CN"
    std::string utf8;
};

// The issuer names are written as given and are not taken from the issuer key's certificate, so a
// test can make names and signer disagree.
struct CertSpec {
    EVP_PKEY* key = nullptr;        // subject's key
    EVP_PKEY* issuerKey = nullptr;  // signs the certificate; the subject key when null
    bool v1 = false;                // no version field, no extensions
    std::string serialHex = "01";   // BN_hex2bn syntax, "-" for negative
    std::vector<NameEntry> subject = {{"CN", "Signer"}};
    std::vector<NameEntry> issuer = {{"C", "TR"}, {"O", "Test"}, {"CN", "Test CA"}};
};

// Validity runs from one hour before now (-3600 s) to 30 days after it (30 × 24 × 3600 = 2,592,000
// s).
inline Bytes makeCertificate(const CertSpec& spec) {
    X509Ptr x(X509_new());
    sslCheck(x != nullptr, "X509_new");
    sslCheck(X509_set_version(x.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");
    BIGNUM* raw = nullptr;
    // BN_hex2bn returns the number of characters it parsed, so a serial that starts with no hex
    // digit fails here; "-2a" gives serial -42.
    sslCheck(BN_hex2bn(&raw, spec.serialHex.c_str()) > 0, "BN_hex2bn");
    BigNum bn(raw);
    Asn1Integer serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    sslCheck(serial && X509_set_serialNumber(x.get(), serial.get()) == 1, "serial");
    // Each entry is appended at the end (-1) as its own RDN (0), in the vector's order.
    auto addName = [](X509_NAME* name, const std::vector<NameEntry>& entries) {
        for (const auto& e : entries)
            sslCheck(X509_NAME_add_entry_by_txt(name, e.field.c_str(), MBSTRING_UTF8,
                                                reinterpret_cast<const unsigned char*>(e.utf8.data()),
                                                static_cast<int>(e.utf8.size()), -1, 0) == 1,
                     "X509_NAME_add_entry_by_txt");
    };
    addName(X509_get_subject_name(x.get()), spec.subject);
    addName(X509_get_issuer_name(x.get()), spec.issuer);
    sslCheck(X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) != nullptr, "notBefore");
    sslCheck(X509_gmtime_adj(X509_getm_notAfter(x.get()), 30L * 24 * 3600) != nullptr, "notAfter");
    sslCheck(X509_set_pubkey(x.get(), spec.key) == 1, "X509_set_pubkey");
    // Extensions exist only from version 3, so a v1 certificate gets no key usage.
    if (!spec.v1) {
        X509Ext ku(X509V3_EXT_nconf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature,nonRepudiation"));
        sslCheck(ku && X509_add_ext(x.get(), ku.get(), -1) == 1, "key usage");
    }
    // Without an issuer key the subject key signs, which makes the certificate self-signed.
    sslCheck(X509_sign(x.get(), spec.issuerKey ? spec.issuerKey : spec.key, EVP_sha256()) > 0, "X509_sign");
    unsigned char* out = nullptr;
    // With a null output pointer i2d_X509 allocates the buffer, so it is copied into Bytes and
    // then released with OPENSSL_free.
    const int len = i2d_X509(x.get(), &out);
    sslCheck(len > 0, "i2d_X509");
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

// Throws when the file cannot be opened or holds no private key PEM_read_bio_PrivateKey can read
// without a password callback.
inline EvpPkey loadPrivateKeyPem(const std::string& path) {
    Bio bio(BIO_new_file(path.c_str(), "r"));
    sslCheck(bio != nullptr, "BIO_new_file");
    EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    sslCheck(key != nullptr, "PEM_read_bio_PrivateKey");
    return key;
}

// RFC 8017 9.2 note 1: DER DigestInfo prefixes (with the NULL parameter).
inline Bytes digestInfo(HashAlgorithm algorithm, ByteView digest) {
    // Any algorithm other than sha256 or sha384 takes the third prefix, and the digest is appended
    // as given.
    const char* prefix = algorithm == HashAlgorithm::sha256   ? "3031300d060960864801650304020105000420"
                         : algorithm == HashAlgorithm::sha384 ? "3041300d060960864801650304020205000430"
                                                              : "3051300d060960864801650304020305000440";
    Bytes out = *fromHex(prefix);
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

// What a PKCS#11 token returns: CKM_RSA_PKCS over the DigestInfo for RSA,
// CKM_ECDSA over the bare digest as raw r ‖ s (each the size of the order).
inline Bytes signLikeToken(EVP_PKEY* key, HashAlgorithm algorithm, ByteView digest) {
    // Any key that is not EC is handled as RSA.
    const bool ec = EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
    const Bytes input = ec ? Bytes(digest.begin(), digest.end()) : digestInfo(algorithm, digest);
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    sslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "EVP_PKEY_sign_init");
    // PKCS #1 v1.5 padding with no signature digest set signs the DigestInfo bytes as they are, as
    // CKM_RSA_PKCS does.
    if (!ec) sslCheck(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
    std::size_t len = 0;
    // The first call, with a null buffer, only reports the largest possible signature length.
    sslCheck(EVP_PKEY_sign(ctx.get(), nullptr, &len, input.data(), input.size()) == 1, "EVP_PKEY_sign size");
    Bytes sig(len);
    sslCheck(EVP_PKEY_sign(ctx.get(), sig.data(), &len, input.data(), input.size()) == 1, "EVP_PKEY_sign");
    // The real length can be shorter than the reported maximum, because a DER ECDSA signature
    // varies in size.
    sig.resize(len);
    if (!ec) return sig;
    const unsigned char* p = sig.data();
    EcdsaSig parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size())));
    sslCheck(parsed != nullptr, "d2i_ECDSA_SIG");
    // Width in bytes of the key's bit size, rounded up: P-256 gives (256+7)/8 = 32 and a 64-byte
    // result, P-521 gives 66 and 132 bytes.
    const int width = (EVP_PKEY_get_bits(key) + 7) / 8;
    Bytes raw(static_cast<std::size_t>(2 * width));
    // BN_bn2binpad pads with leading zeros to the full width and returns -1 when the number does
    // not fit.
    sslCheck(BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), raw.data(), width) == width &&
                 BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), raw.data() + width, width) == width,
             "BN_bn2binpad");
    return raw;
}

}  // namespace korvessa::test
