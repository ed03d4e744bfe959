// Feeds arbitrary bytes to the revocation checker and the chain checks. The
// first input byte picks what the rest is:
//   0  the OCSP responder's and the CRL server's HTTP body;
//   1  ResponseData, signed here with the CA's key and wrapped as a
//      successful BasicOCSPResponse, so the walk behind the signature check
//      is reached too;
//   2  TBSCertList, signed here and wrapped as a CertificateList;
//   3  the certificate asked about and its issuer (URL extraction, CertID,
//      CA and signature checks).
// Whatever comes back must be one of the checker's own answers; a crash, an
// exception, an out-of-bounds read or undefined behaviour is a finding.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/pki/chain_validator.h"
#include "core/pki/revocation_checker.h"
#include "core/der/der_writer.h"

namespace {

using namespace korvessa;
using namespace korvessa::crypto;

constexpr const char* kOcspUrl = "http://127.0.0.1:1/ocsp";
constexpr const char* kCrlUrl = "http://127.0.0.1:1/ca.crl";

struct Pki {
    EVP_PKEY* caKey = nullptr;
    Bytes ca;
    Bytes leaf;
};

Bytes certificate(EVP_PKEY* key, EVP_PKEY* signer, const char* cn, const char* issuerCn, bool ca) {
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(issuerCn), -1, -1, 0);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365 * 10);
    X509_set_pubkey(x, key);
    auto add = [&](int nid, std::string value) {
        X509_EXTENSION* e = X509V3_EXT_nconf_nid(nullptr, nullptr, nid, value.c_str());
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (!ca) {
        add(NID_info_access, std::string("OCSP;URI:") + kOcspUrl);
        add(NID_crl_distribution_points, std::string("URI:") + kCrlUrl);
    }
    X509_sign(x, signer, EVP_sha256());
    unsigned char* out = nullptr;
    const int len = i2d_X509(x, &out);
    Bytes der(out, out + (len > 0 ? len : 0));
    OPENSSL_free(out);
    X509_free(x);
    return der;
}

const Pki& pki() {
    static const Pki p = [] {
        Pki made;
        made.caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        EVP_PKEY* leafKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        made.ca = certificate(made.caKey, made.caKey, "Fuzz CA", "Fuzz CA", true);
        made.leaf = certificate(leafKey, made.caKey, "Fuzz Leaf", "Fuzz CA", false);
        EVP_PKEY_free(leafKey);
        if (made.ca.empty() || made.leaf.empty()) std::abort();
        return made;
    }();
    return p;
}

// SEQUENCE { tbs, ecdsa-with-SHA256, BIT STRING signature over tbs }
Bytes signedWrapper(ByteView tbs) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    Bytes signature;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, pki().caKey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, tbs.data(), tbs.size()) == 1) {
        signature.resize(len);
        if (EVP_DigestSign(ctx, signature.data(), &len, tbs.data(), tbs.size()) == 1) signature.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& s) {
            s.raw(tbs);
            s.sequence([](der::Writer& alg) { alg.oid("1.2.840.10045.4.3.2"); });
            s.bitString(signature);
        });
    });
}

Bytes successfulOcspResponse(const Bytes& basic) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& response) {
            response.element(der::tag::kEnumerated, Bytes{0x00});
            response.explicitTag(0, [&](der::Writer& wrapper) {
                wrapper.sequence([&](der::Writer& bytes) {
                    bytes.oid("1.3.6.1.5.5.7.48.1.1");
                    bytes.octetString(basic);
                });
            });
        });
    });
}

void checkAnswer(const RevocationStatus& s) {
    static const std::set<std::string> kDetails = {
        "OCSP indicates revoked.", "OCSP indicates not revoked.", "Serial number found in CRL.", "Not in CRL.",
        "CRL has no revoked entries.", "All revocation endpoints unreachable.",
        "No CRL/OCSP endpoints in certificate."};
    if (!kDetails.count(s.detail)) std::abort();
    if (s.checked != (s.source != "none") || (s.revoked && !s.checked)) std::abort();
}

RevocationStatus checkWith(ByteView certificate, ByteView issuer, const Bytes& ocsp, const Bytes& crl) {
    const HttpFetch fetch = [&](const FetchRequest& r) -> Result<HttpReply> {
        if (r.url == kOcspUrl) return Result<HttpReply>::ok(HttpReply{200, ocsp});
        if (r.url == kCrlUrl) return Result<HttpReply>::ok(HttpReply{200, crl});
        return Failure{AppException("refused")};
    };
    return RevocationChecker::check(certificate, issuer, fetch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    const Bytes body(input.begin(), input.end());
    switch (data[0] % 4) {
        case 0: checkAnswer(checkWith(pki().leaf, pki().ca, body, body)); break;
        case 1: checkAnswer(checkWith(pki().leaf, pki().ca, successfulOcspResponse(signedWrapper(input)), {})); break;
        case 2: checkAnswer(checkWith(pki().leaf, pki().ca, {}, signedWrapper(input))); break;
        case 3:
            checkAnswer(checkWith(input, pki().ca, {}, {}));
            checkAnswer(checkWith(pki().leaf, input, {}, {}));
            ChainValidator::isCaCertificate(input);
            ChainValidator::verifyIssuerSignature(input, pki().ca);
            ChainValidator::verifyIssuerSignature(pki().leaf, input);
            break;
    }
    return 0;
}
