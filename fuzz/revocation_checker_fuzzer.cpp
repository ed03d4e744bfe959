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
// Answers of selectors 0 to 2 are also read as validation data a signature
// carries, judged at a time a timestamp proves (kProvenTime), which reaches
// the freshness rules of that time and the revocation-after-it verdict.
//
// The CA key is fixed (a throw-away key of this harness, signing nothing
// else) and the names and serials are too, so that an OCSP CertID or a CRL
// entry in a saved input still names this run's leaf: the good and revoked
// paths stay reachable from the seed corpus. With KORVESSA_FUZZ_WRITE_SEEDS=DIR
// set, the harness writes that corpus into DIR and exits
// (fuzz/make_seeds.sh).
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/crypto/digest.h"
#include "core/der/der_writer.h"
#include "core/pki/certificate_parts.h"
#include "core/pki/chain_validator.h"
#include "core/pki/revocation_checker.h"

namespace {

using namespace korvessa;
using namespace korvessa::crypto;

constexpr const char* kOcspUrl = "http://127.0.0.1:1/ocsp";
constexpr const char* kCrlUrl = "http://127.0.0.1:1/ca.crl";

constexpr const char* kCaKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgk2t2WrVuJKdDj8OI\n"
    "0p24rAhq8Nuv3qDoYaLar9DOfOuhRANCAAQogMTH2hrvG8YdzXj0Mg0LFiGvhIty\n"
    "jQJ+xmSERo7fvoTyWlBcoEzS5J2+O77m62gOQFOaAVOc8St2UDh/aiFM\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::uint64_t kLeafSerial = 2;

struct Pki {
    EVP_PKEY* caKey = nullptr;
    Bytes ca;
    Bytes leaf;
};

Bytes certificate(EVP_PKEY* key, EVP_PKEY* signer, const char* cn, const char* issuerCn, bool ca) {
    X509* x = X509_new();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : static_cast<long>(kLeafSerial));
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
        BIO* bio = BIO_new_mem_buf(kCaKeyPem, -1);
        made.caKey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (made.caKey == nullptr) std::abort();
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

constexpr std::string_view kEmbeddedSuffix = " (validation data in the signature)";

// "OCSP indicates revoked on 2025-06-01 00:00 UTC, after the proven time.",
// the date being the status's own.
bool revokedLaterDetail(const RevocationStatus& s, std::string_view detail) {
    return s.revokedSince && detail == s.source + " indicates revoked on " + formatUtcMinutes(*s.revokedSince) +
                                           ", after the proven time.";
}

void checkAnswer(const RevocationStatus& s) {
    static const std::set<std::string, std::less<>> kDetails = {
        "OCSP indicates revoked.", "OCSP indicates not revoked.", "Serial number found in CRL.", "Not in CRL.",
        "CRL has no revoked entries.", "All revocation endpoints unreachable.",
        "No CRL/OCSP endpoints in certificate."};
    std::string_view detail = s.detail;
    if (s.embedded) {
        if (!detail.ends_with(kEmbeddedSuffix)) std::abort();
        detail.remove_suffix(kEmbeddedSuffix.size());
    }
    if (s.revokedAfterProvenTime ? !revokedLaterDetail(s, detail) : !kDetails.contains(detail)) std::abort();
    if (s.checked != (s.source != "none") || (s.revoked && !s.checked)) std::abort();
    if (s.revokedAfterProvenTime && (s.revoked || !s.checked)) std::abort();
}

RevocationStatus checkWith(ByteView certificate, ByteView issuer, const Bytes& ocsp, const Bytes& crl) {
    const HttpFetch fetch = [&](const FetchRequest& r) -> Result<HttpReply> {
        if (r.url == kOcspUrl) return Result<HttpReply>::ok(HttpReply{200, ocsp});
        if (r.url == kCrlUrl) return Result<HttpReply>::ok(HttpReply{200, crl});
        return Failure{AppException("refused")};
    };
    return RevocationChecker::check(certificate, issuer, fetch);
}

// Before the seeds' revocations (2025-06-01) and answers (2026-01-01).
const DateTime kProvenTime = utcDateTime(2025, 1, 1, 0, 0, 0);

// The answers as a signature's validation data, judged at kProvenTime;
// nothing is fetched.
ChainRevocation checkEmbeddedWith(const Bytes& ocsp, const Bytes& crl) {
    EmbeddedRevocation embedded;
    if (!ocsp.empty()) embedded.ocspResponses.push_back(ocsp);
    if (!crl.empty()) embedded.crls.push_back(crl);
    const ChainRevocation r =
        RevocationChecker::checkChain({pki().leaf, pki().ca}, false, HttpFetch{}, now(), embedded, kProvenTime);
    // A member without a timely answer is left unchecked: nothing is asked.
    for (const RevocationStatus& s : r.statuses) {
        if (s.embedded)
            checkAnswer(s);
        else if (s.checked || s.revoked || s.revokedAfterProvenTime)
            std::abort();
    }
    return r;
}

// ---- the seed corpus ------------------------------------------------------------
// Real answers about this harness's leaf, with GeneralizedTime throughout:
// the time forms where a date beyond 2262 once overflowed.

DateTime at(int year, unsigned month, unsigned day) { return utcDateTime(year, month, day, 0, 0, 0); }
const DateTime kThisUpdate = at(2026, 1, 1);
const DateTime kNoExpiry = utcDateTime(9999, 12, 31, 23, 59, 59);

//   CertID ::= SEQUENCE { hashAlgorithm, issuerNameHash, issuerKeyHash, serialNumber }
void certId(der::Writer& w) {
    const auto ca = splitCertificate(pki().ca);
    if (!ca) std::abort();
    w.sequence([&](der::Writer& id) {
        id.sequence([](der::Writer& alg) {
            alg.oid("1.3.14.3.2.26");
            alg.null();
        });
        id.octetString(sha1(ca->subject.encoding));
        id.octetString(sha1(ca->subjectPublicKey));
        id.integer(kLeafSerial);
    });
}

enum class Status { good, revoked, unknown };

// A revocation's reason and the time the key went bad, as a CRL entry and
// an OCSP SingleResponse carry them (RFC 5280 5.3.1, 5.3.2); none without a
// reason.
struct Reason {
    int code = -1;
    std::optional<DateTime> invalidSince;
};

//   Extensions ::= SEQUENCE OF Extension { extnID, critical DEFAULT FALSE, extnValue OCTET STRING }
void entryExtensions(der::Writer& w, const Reason& reason) {
    w.sequence([&](der::Writer& list) {
        if (reason.code >= 0)
            list.sequence([&](der::Writer& e) {
                e.oid("2.5.29.21");
                e.octetString(der::build([&](der::Writer& v) {
                    v.element(der::tag::kEnumerated, Bytes{static_cast<std::uint8_t>(reason.code)});
                }));
            });
        if (reason.invalidSince)
            list.sequence([&](der::Writer& e) {
                e.oid("2.5.29.24");
                e.octetString(der::build([&](der::Writer& v) { v.generalizedTime(*reason.invalidSince); }));
            });
    });
}

//   ResponseData ::= SEQUENCE { responderID, producedAt, responses, ... }
Bytes responseData(Status status, std::optional<DateTime> nextUpdate, const Reason& reason = {}) {
    const auto ca = splitCertificate(pki().ca);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& data) {
            data.explicitTag(2, [&](der::Writer& byKey) { byKey.octetString(sha1(ca->subjectPublicKey)); });
            data.generalizedTime(kThisUpdate);
            data.sequence([&](der::Writer& responses) {
                responses.sequence([&](der::Writer& single) {
                    certId(single);
                    if (status == Status::good) single.element(der::tag::contextPrimitive(0), {});
                    if (status == Status::unknown) single.element(der::tag::contextPrimitive(2), {});
                    //   RevokedInfo ::= SEQUENCE { revocationTime, revocationReason [0] EXPLICIT CRLReason OPTIONAL }
                    if (status == Status::revoked)
                        single.constructed(der::tag::contextConstructed(1), [&](der::Writer& info) {
                            info.generalizedTime(at(2025, 6, 1));
                            if (reason.code >= 0)
                                info.explicitTag(0, [&](der::Writer& r) {
                                    r.element(der::tag::kEnumerated, Bytes{static_cast<std::uint8_t>(reason.code)});
                                });
                        });
                    single.generalizedTime(kThisUpdate);
                    if (nextUpdate) single.explicitTag(0, [&](der::Writer& n) { n.generalizedTime(*nextUpdate); });
                    if (reason.invalidSince)
                        single.explicitTag(1, [&](der::Writer& e) { entryExtensions(e, Reason{-1, reason.invalidSince}); });
                });
            });
        });
    });
}

//   TBSCertList ::= SEQUENCE { version, signature, issuer, thisUpdate, nextUpdate, revokedCertificates, ... }
Bytes tbsCertList(bool revokesLeaf, const Reason& reason = {}) {
    const auto ca = splitCertificate(pki().ca);
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& tbs) {
            tbs.integer(std::uint64_t{1});
            tbs.sequence([](der::Writer& alg) { alg.oid("1.2.840.10045.4.3.2"); });
            tbs.raw(ca->subject.encoding);
            tbs.generalizedTime(kThisUpdate);
            tbs.generalizedTime(kNoExpiry);
            if (revokesLeaf)
                tbs.sequence([&](der::Writer& list) {
                    for (std::uint64_t serial : {std::uint64_t{7}, kLeafSerial})
                        list.sequence([&](der::Writer& entry) {
                            entry.integer(serial);
                            entry.generalizedTime(at(2025, 6, 1));
                            if (reason.code >= 0 || reason.invalidSince) entryExtensions(entry, reason);
                        });
                });
        });
    });
}

Bytes signedOcsp(const Bytes& data) {
    // BasicOCSPResponse has the shape signedWrapper makes.
    return successfulOcspResponse(signedWrapper(data));
}

void writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    auto seed = [&](const char* name, std::uint8_t selector, const Bytes& body) {
        std::ofstream out(dir / name, std::ios::binary);
        out.put(static_cast<char>(selector));
        out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    };
    seed("ocsp-good", 0, signedOcsp(responseData(Status::good, kNoExpiry)));
    seed("ocsp-revoked", 0, signedOcsp(responseData(Status::revoked, kNoExpiry)));
    seed("crl-revoked", 0, signedWrapper(tbsCertList(true)));
    seed("response-data-good", 1, responseData(Status::good, kNoExpiry));
    seed("response-data-revoked", 1, responseData(Status::revoked, kNoExpiry));
    seed("response-data-unknown", 1, responseData(Status::unknown, kNoExpiry));
    seed("response-data-without-next-update", 1, responseData(Status::good, std::nullopt));
    seed("tbs-cert-list-revoked", 2, tbsCertList(true));
    seed("tbs-cert-list-empty", 2, tbsCertList(false));
    seed("leaf", 3, pki().leaf);
    seed("ca", 3, pki().ca);
    const Reason superseded{4, std::nullopt}, keyCompromise{1, std::nullopt}, badBefore{0, at(2024, 12, 1)};
    seed("response-data-revoked-superseded", 1, responseData(Status::revoked, kNoExpiry, superseded));
    seed("response-data-revoked-key-compromise", 1, responseData(Status::revoked, kNoExpiry, keyCompromise));
    seed("response-data-revoked-invalid-before", 1, responseData(Status::revoked, kNoExpiry, badBefore));
    seed("tbs-cert-list-revoked-superseded", 2, tbsCertList(true, superseded));
    seed("tbs-cert-list-revoked-invalid-before", 2, tbsCertList(true, badBefore));

    // The seeds are only worth having when they reach the answers.
    const Bytes good = signedOcsp(responseData(Status::good, kNoExpiry));
    const Bytes revoked = signedOcsp(responseData(Status::revoked, kNoExpiry));
    const Bytes crl = signedWrapper(tbsCertList(true));
    if (checkWith(pki().leaf, pki().ca, good, {}).detail != "OCSP indicates not revoked." ||
        checkWith(pki().leaf, pki().ca, revoked, {}).detail != "OCSP indicates revoked." ||
        checkWith(pki().leaf, pki().ca, {}, crl).detail != "Serial number found in CRL." ||
        checkWith(pki().leaf, pki().ca, signedOcsp(responseData(Status::good, std::nullopt)), {}).checked)
        std::abort();
    // Judged at kProvenTime: revoked after it for an ordinary reason leaves
    // the chain good; a compromise or a key bad since before it does not.
    const auto outcome = [](const Bytes& ocsp, const Bytes& crl) { return checkEmbeddedWith(ocsp, crl).outcome; };
    if (outcome(signedOcsp(responseData(Status::revoked, kNoExpiry, superseded)), {}) != RevocationOutcome::good ||
        outcome(signedOcsp(responseData(Status::revoked, kNoExpiry, keyCompromise)), {}) !=
            RevocationOutcome::revoked ||
        outcome(signedOcsp(responseData(Status::revoked, kNoExpiry, badBefore)), {}) != RevocationOutcome::revoked ||
        outcome({}, signedWrapper(tbsCertList(true, superseded))) != RevocationOutcome::good ||
        outcome({}, signedWrapper(tbsCertList(true, badBefore))) != RevocationOutcome::revoked)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("KORVESSA_FUZZ_WRITE_SEEDS")) {
        writeSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView input(data + 1, size - 1);
    const Bytes body(input.begin(), input.end());
    switch (data[0] % 4) {
        case 0:
            checkAnswer(checkWith(pki().leaf, pki().ca, body, body));
            checkEmbeddedWith(body, body);
            break;
        case 1: {
            const Bytes ocsp = successfulOcspResponse(signedWrapper(input));
            checkAnswer(checkWith(pki().leaf, pki().ca, ocsp, {}));
            checkEmbeddedWith(ocsp, {});
            break;
        }
        case 2: {
            const Bytes crl = signedWrapper(input);
            checkAnswer(checkWith(pki().leaf, pki().ca, {}, crl));
            checkEmbeddedWith({}, crl);
            break;
        }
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
