/*
 * Exercises RevocationChecker against a fake HTTP transport and one test PKI shared by the whole
 * suite. Each test issues certificates, OCSP responses and CRLs with the test builder helpers and
 * routes them to URLs on a FakeTransport. It then calls buildOcspRequest, check, checkChain or
 * checkEmbedded and compares the status fields, outcome, detail text and the requests made. The
 * PKI is built once in SetUpTestSuite and read through pki(), so every test sees the same keys,
 * CA, leaves and responder certificates. Most tests are tables of cases, each run under a
 * SCOPED_TRACE that names the row, so a failure points at its scenario.
 */
#include "core/pki/revocation_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/der/der_writer.h"
#include "support/test_pki_builder.h"

namespace korvessa::crypto {

// Reaches the checker's private helpers (befriended in revocation_checker.h).
struct RevocationCheckerTestAccess {
    // Gives the responder URLs the checker takes from the certificate; the last test shows that
    // only http and https addresses are kept, in certificate order.
    static std::vector<std::string> ocspUrls(ByteView cert) { return RevocationChecker::_extractOcspUrls(cert); }
    // Gives the CRL URLs the checker takes from the certificate, at most one per distribution
    // point: the first http or https URI in that point.
    static std::vector<std::string> cdpUrls(ByteView cert) { return RevocationChecker::_extractCdpUrls(cert); }
};

namespace {

using test::IssueSpec;

// These strings are exactly what leafOf writes into a leaf's endpoints, so a route keyed by one of
// them answers the checker's request for it.
constexpr const char* kOcspUrl = "http://127.0.0.1:9/ocsp";
constexpr const char* kCrlUrl = "http://127.0.0.1:9/ca.crl";
constexpr const char* kSecondCrlUrl = "http://127.0.0.1:9/second.crl";

// The transport: replies by URL, recording every request (the checker asks
// its endpoints in parallel). A URL without a route fails as a refused
// connection would.
class FakeTransport {
public:
    using Reply = std::function<Result<HttpReply>()>;
    // Keyed by the exact URL string. A URL with no entry gets a failure, not an HTTP status.
    std::map<std::string, Reply> routes;
    // One entry for each call, refused ones included. The entries are appended under m_mutex and
    // read by to() and urls() once check has returned.
    std::vector<FetchRequest> requests;

    // The returned lambda captures this, so the FakeTransport must outlive every use of the
    // HttpFetch it hands out.
    HttpFetch fetch() {
        return [this](const FetchRequest& r) -> Result<HttpReply> {
            Reply reply;
            {
                // Recording and lookup happen under the lock. The reply is copied out and run
                // after the lock is released, so concurrent requests do not wait on each other's
                // replies.
                std::lock_guard lock(m_mutex);
                requests.push_back(r);
                const auto it = routes.find(r.url);
                // The request is already recorded, so refused attempts still count. For example, a
                // leaf with both endpoints and no routes yields two requests.
                if (it == routes.end()) return Failure{AppException("Connection refused")};
                reply = it->second;
            }
            return reply();
        };
    }
    // The requests to `url`, in whatever order they came.
    std::vector<FetchRequest> to(const std::string& url) const {
        // Keeps arrival order, which depends on thread scheduling, so tests check only the size
        // and the fields of a single request.
        std::vector<FetchRequest> out;
        for (const auto& r : requests)
            if (r.url == url) out.push_back(r);
        return out;
    }
    // Sorted so the comparison does not depend on which parallel request came first; for example,
    // ".../ca.crl" sorts before ".../ocsp" because 'c' < 'o'.
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& r : requests) out.push_back(r.url);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::mutex m_mutex;
};

// The body is captured by value, so the reply can be called any number of times and always gives a
// 200 with the same bytes.
FakeTransport::Reply ok(Bytes body) {
    return [body] { return Result<HttpReply>::ok(HttpReply{200, body}); };
}
// A non-success status with a body that is not DER, used for the 500, 404 and 503 cases.
FakeTransport::Reply status(long code) {
    return [code] { return Result<HttpReply>::ok(HttpReply{code, toBytes("error")}); };
}

// Mirrors the RevocationStatus fields that expectStatus compares. Only kUnreachable sets
// unanswered, which tells "endpoints failed" apart from "nothing to ask".
struct Expected {
    bool checked;
    bool revoked;
    std::string source;
    std::string detail;
    bool unanswered = false;
};

// Each field has its own EXPECT, so a failing case reports which field differs rather than a
// single mismatch.
void expectStatus(const RevocationStatus& s, const Expected& e) {
    EXPECT_EQ(s.checked, e.checked);
    EXPECT_EQ(s.revoked, e.revoked);
    EXPECT_EQ(s.source, e.source);
    EXPECT_EQ(s.detail, e.detail);
    EXPECT_EQ(s.unanswered, e.unanswered);
}

// In kUnreachable and kNoEndpoints, checked is false and source is "none"; only the unanswered
// flag and the detail text tell them apart.
const Expected kOcspGood{true, false, "OCSP", "OCSP indicates not revoked."};
const Expected kOcspRevoked{true, true, "OCSP", "OCSP indicates revoked."};
const Expected kCrlRevoked{true, true, "CRL", "Serial number found in CRL."};
const Expected kUnreachable{false, false, "none", "All revocation endpoints unreachable.", true};
const Expected kNoEndpoints{false, false, "none", "No CRL/OCSP endpoints in certificate."};

// Toggles the low bit of the final byte. The "signature altered" cases rely on that byte lying
// inside the signature. The input must not be empty.
Bytes flipLastByte(Bytes b) {
    b.back() ^= 0x01;
    return b;
}

// A CA (RSA) with a leaf that names one OCSP responder and one CRL, the
// leaf's sibling, responder certificates of every kind, and a rogue CA.
class RevocationCheckerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the keys must come before ca, rogueCa and
    // impostorCa, which are signed with them.
    struct Pki {
        EvpPkey caKey = test::generateKey("RSA");
        EvpPkey leafKey = test::generateKey("EC");
        EvpPkey responderKey = test::generateKey("EC", "P-384");
        EvpPkey rogueKey = test::generateKey("EC");
        Bytes ca = test::issueRoot(caKey.get(), "Revocation CA");
        Bytes rogueCa = test::issueRoot(rogueKey.get(), "Rogue CA");
        // Same subject as ca but under rogueKey. It lets cases tell matching by name apart from
        // checking the key.
        Bytes impostorCa = test::issueRoot(rogueKey.get(), "Revocation CA");  // the CA's name, another key
        // Filled in the constructor body, because leafOf and responderOf read keys and ca that
        // must already exist.
        Bytes leaf, sibling, bare;
        Bytes responder, responderWithoutEku, expiredResponder, rogueResponder, impostorResponder;

        // leaf and sibling have the same key and issuer and differ only in name and serial. The
        // responders differ in issuer, usage and lifetime: 30 days, or -60 seconds for
        // expiredResponder, which expired a minute before the tests run.
        Pki() {
            leaf = leafOf("Leaf", true);
            sibling = leafOf("Sibling", true);
            bare = leafOf("Bare", false);
            responder = responderOf(caKey.get(), ca, "OCSPSigning", 30L * 24 * 3600);
            responderWithoutEku = responderOf(caKey.get(), ca, std::nullopt, 30L * 24 * 3600);
            expiredResponder = responderOf(caKey.get(), ca, "OCSPSigning", -60);
            rogueResponder = responderOf(rogueKey.get(), rogueCa, "OCSPSigning", 30L * 24 * 3600);
            impostorResponder = responderOf(rogueKey.get(), impostorCa, "OCSPSigning", 30L * 24 * 3600);
        }
        // With endpoints, the leaf names kOcspUrl as its OCSP responder and kCrlUrl as its CRL.
        // Without them (bare), the checker has nothing to ask.
        Bytes leafOf(const char* cn, bool endpoints) {
            IssueSpec spec;
            spec.key = leafKey.get();
            spec.issuerKey = caKey.get();
            spec.issuerCertificate = &ca;
            spec.commonName = cn;
            spec.basicConstraints = "critical,CA:FALSE";
            if (endpoints) {
                spec.authorityInfoAccess = std::string("OCSP;URI:") + kOcspUrl;
                spec.crlDistributionPoints = std::string("URI:") + kCrlUrl;
            }
            return test::issueCertificate(spec);
        }
        // Every responder certificate carries responderKey, so one signing key serves all the
        // responder cases. Only the issuer, the extended key usage and the lifetime change. The
        // certificate is valid from two hours before issue.
        Bytes responderOf(EVP_PKEY* issuerKey, const Bytes& issuer, std::optional<std::string> eku, long notAfter) {
            IssueSpec spec;
            spec.key = responderKey.get();
            spec.issuerKey = issuerKey;
            spec.issuerCertificate = &issuer;
            spec.commonName = "OCSP Responder";
            // nullopt leaves out the extended key usage entirely, giving responderWithoutEku.
            spec.extendedKeyUsage = std::move(eku);
            spec.notBeforeOffset = -7200;
            spec.notAfterOffset = notAfter;
            return test::issueCertificate(spec);
        }
    };

    // Created once for all tests in the suite and freed as a raw pointer when the suite ends.
    static void SetUpTestSuite() { s_pki = new Pki(); }
    static void TearDownTestSuite() { delete s_pki; }
    // Valid only between SetUpTestSuite and TearDownTestSuite, that is, inside test bodies and the
    // helpers they call.
    static const Pki& pki() { return *s_pki; }

    // An answer about the leaf, signed by the CA unless the case changes it.
    static test::OcspSpec ocsp(int certStatus = V_OCSP_CERTSTATUS_GOOD) {
        test::OcspSpec spec;
        spec.certificate = &pki().leaf;
        spec.issuer = &pki().ca;
        spec.certStatus = certStatus;
        spec.signerCertificate = &pki().ca;
        spec.signerKey = pki().caKey.get();
        return spec;
    }
    // A list under the CA's name, signed with the CA's key, revoking the given serials written in
    // hex.
    static test::CrlSpec crl(std::vector<std::string> revoked) {
        test::CrlSpec spec;
        spec.issuerCertificate = &pki().ca;
        spec.signerKey = pki().caKey.get();
        spec.revokedSerialsHex = std::move(revoked);
        return spec;
    }
    // The leaf's serial in the same hex form that CrlSpec takes, so a list can name it.
    static std::string leafSerial() { return test::serialHexOf(pki().leaf); }

    static Pki* s_pki;
};
RevocationCheckerTest::Pki* RevocationCheckerTest::s_pki = nullptr;

// Builds the expected request with OpenSSL directly: one SHA-1 CertID for the leaf under the CA.
// The checker's bytes must equal it exactly. Hex is compared so that a mismatch prints readably.
TEST_F(RevocationCheckerTest, OcspRequest_IsWhatOpenSslEncodesForTheSameCertId) {
    X509Ptr leaf = test::toX509(pki().leaf);
    X509Ptr ca = test::toX509(pki().ca);
    test::OcspRequestPtr request(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), leaf.get(), ca.get());
    // On success OCSP_request_add0_id takes ownership of id, so id is freed together with the
    // request and not on its own.
    ASSERT_TRUE(request && id && OCSP_request_add0_id(request.get(), id));
    const Bytes expected = test::derOf<OCSP_REQUEST, i2d_OCSP_REQUEST>(request.get());
    EXPECT_EQ(toHex(RevocationChecker::buildOcspRequest(pki().leaf, pki().ca)), toHex(expected));
    // An empty DER SEQUENCE in place of the certificate must make buildOcspRequest throw rather
    // than return bytes.
    EXPECT_THROW(RevocationChecker::buildOcspRequest(Bytes{0x30, 0x00}, pki().ca), std::runtime_error);
}

TEST_F(RevocationCheckerTest, Check_AsksOcspAndCrlAtOnceWithEightSecondRequests) {
    FakeTransport net;
    // Only OCSP is routed; the CRL request is refused, yet the good OCSP answer alone gives the
    // result.
    net.routes[kOcspUrl] = ok(test::makeOcspResponse(ocsp()));
    expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch()), kOcspGood);
    // Both URLs appear although OCSP was enough, so the checker starts both requests together
    // rather than the CRL after OCSP.
    EXPECT_EQ(net.urls(), (std::vector<std::string>{kCrlUrl, kOcspUrl}));
    ASSERT_EQ(net.to(kOcspUrl).size(), 1u);
    const FetchRequest r = net.to(kOcspUrl)[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, kOcspUrl);
    EXPECT_EQ(r.contentType, "application/ocsp-request");
    EXPECT_EQ(r.timeout, std::chrono::seconds(8));
    // The POST body is exactly the request checked byte for byte in the previous test.
    EXPECT_EQ(r.body, RevocationChecker::buildOcspRequest(pki().leaf, pki().ca));
}

// Every OCSP reply that is not an authentic, fresh statement about this
// certificate is no answer: the CRL, which lists the leaf, decides then.
TEST_F(RevocationCheckerTest, Ocsp_OnlyAuthenticAnswersAboutThisCertificateCount) {
    // A response about the leaf signed with responderKey under the given responder certificate.
    // include decides whether that certificate travels in the response.
    auto signedBy = [](const Bytes& cert, int certStatus, bool include) {
        auto spec = ocsp(certStatus);
        spec.signerCertificate = &cert;
        spec.signerKey = pki().responderKey.get();
        spec.includeSigner = include;
        return test::makeOcspResponse(spec);
    };
    // Each row states what the checker must conclude from one OCSP reply, given that the CRL
    // always lists the leaf.
    const struct {
        const char* name;
        FakeTransport::Reply reply;
        Expected expected;
    } cases[] = {
        {"good, signed by the CA", ok(test::makeOcspResponse(ocsp())), kOcspGood},
        {"revoked, signed by the CA", ok(test::makeOcspResponse(ocsp(V_OCSP_CERTSTATUS_REVOKED))), kOcspRevoked},
        {"good, signed by a delegated responder",
         ok(signedBy(pki().responder, V_OCSP_CERTSTATUS_GOOD, true)), kOcspGood},
        {"revoked, signed by a delegated responder",
         ok(signedBy(pki().responder, V_OCSP_CERTSTATUS_REVOKED, true)), kOcspRevoked},
        {"responder certificate without OCSP signing usage",
         ok(signedBy(pki().responderWithoutEku, V_OCSP_CERTSTATUS_GOOD, true)), kCrlRevoked},
        {"responder certificate that has expired",
         ok(signedBy(pki().expiredResponder, V_OCSP_CERTSTATUS_GOOD, true)), kCrlRevoked},
        {"responder certified by another CA",
         ok(signedBy(pki().rogueResponder, V_OCSP_CERTSTATUS_GOOD, true)), kCrlRevoked},
        {"responder certificate naming the CA as issuer, signed by another key",
         ok(signedBy(pki().impostorResponder, V_OCSP_CERTSTATUS_GOOD, true)), kCrlRevoked},
        {"delegated responder whose certificate is not in the response",
         ok(signedBy(pki().responder, V_OCSP_CERTSTATUS_GOOD, false)), kCrlRevoked},
        {"forged good from a self-made certificate with the CA's name",
         ok([] {
             auto spec = ocsp();
             spec.signerCertificate = &pki().impostorCa;
             spec.signerKey = pki().rogueKey.get();
             spec.includeSigner = true;
             return test::makeOcspResponse(spec);
         }()),
         kCrlRevoked},
        {"signature altered", ok(flipLastByte(test::makeOcspResponse(ocsp()))), kCrlRevoked},
        {"tryLater (unsigned by nature)", ok(test::makeOcspStatusOnly(OCSP_RESPONSE_STATUS_TRYLATER)), kCrlRevoked},
        {"internalError", ok(test::makeOcspStatusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR)), kCrlRevoked},
        {"good for another serial number",
         ok([] {
             auto spec = ocsp();
             spec.certificate = &pki().sibling;
             return test::makeOcspResponse(spec);
         }()),
         kCrlRevoked},
        {"unknown", ok(test::makeOcspResponse(ocsp(V_OCSP_CERTSTATUS_UNKNOWN))), kCrlRevoked},
        {"nextUpdate has passed",
         ok([] {
             auto spec = ocsp();
             spec.thisUpdateOffset = -7200;
             spec.nextUpdateOffset = -3600;
             return test::makeOcspResponse(spec);
         }()),
         kCrlRevoked},
        {"no nextUpdate (newer information always available)",
         ok([] {
             // No nextUpdate and thisUpdate now: accepted. Together with the two rows below, this
             // places an age limit between six and eight days.
             auto spec = ocsp();
             spec.nextUpdateOffset = std::nullopt;
             return test::makeOcspResponse(spec);
         }()),
         kOcspGood},
        {"no nextUpdate, answered six days ago",
         ok([] {
             auto spec = ocsp();
             spec.thisUpdateOffset = -6L * 24 * 3600;
             spec.nextUpdateOffset = std::nullopt;
             return test::makeOcspResponse(spec);
         }()),
         kOcspGood},
        // A "good" recorded before the revocation and replayed since.
        {"no nextUpdate, answered eight days ago",
         ok([] {
             auto spec = ocsp();
             spec.thisUpdateOffset = -8L * 24 * 3600;
             spec.nextUpdateOffset = std::nullopt;
             return test::makeOcspResponse(spec);
         }()),
         kCrlRevoked},
        {"thisUpdate an hour ahead",
         ok([] {
             auto spec = ocsp();
             // Together with the next row, where thisUpdate is 60 seconds ahead and accepted, this
             // places the tolerated clock skew between one minute and one hour.
             spec.thisUpdateOffset = 3600;
             spec.nextUpdateOffset = 7200;
             return test::makeOcspResponse(spec);
         }()),
         kCrlRevoked},
        {"thisUpdate a minute ahead (clocks differ)",
         ok([] {
             auto spec = ocsp();
             spec.thisUpdateOffset = 60;
             spec.nextUpdateOffset = std::nullopt;
             return test::makeOcspResponse(spec);
         }()),
         kOcspGood},
        {"CertID hashed with SHA-256",
         ok([] {
             auto spec = ocsp();
             // Accepted although buildOcspRequest hashes the CertID with SHA-1, so matching cannot
             // compare the request's own bytes.
             spec.certIdMd = EVP_sha256();
             return test::makeOcspResponse(spec);
         }()),
         kOcspGood},
        {"HTTP 500", status(500), kCrlRevoked},
        {"HTTP 200 that is not DER", ok(toBytes("<html>busy</html>")), kCrlRevoked},
        {"transport error", [] { return Result<HttpReply>(Failure{AppException("timed out")}); }, kCrlRevoked},
    };
    // A CRL revoking the leaf is always routed. A rejected OCSP reply therefore shows up as
    // kCrlRevoked, and an accepted one keeps OCSP as the source.
    const Bytes revokingCrl = test::makeCrl(crl({leafSerial()}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport net;
        net.routes[kOcspUrl] = c.reply;
        net.routes[kCrlUrl] = ok(revokingCrl);
        expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch()), c.expected);
    }
}

// OCSP always answers 500, so the CRL alone decides. Any rejected list leaves no answer at all and
// yields kUnreachable.
TEST_F(RevocationCheckerTest, Crl_OnlyTheIssuersCurrentSignedListCounts) {
    const std::string serial = leafSerial();
    // Each variant starts from a list that revokes the leaf, so accepting a bad list would show up
    // as kCrlRevoked instead of kUnreachable.
    auto crlWith = [](std::function<void(test::CrlSpec&)> change) {
        auto spec = crl({"1234", leafSerial()});
        change(spec);
        return test::makeCrl(spec);
    };
    const struct {
        const char* name;
        FakeTransport::Reply reply;
        Expected expected;
    } cases[] = {
        {"lists the serial", ok(test::makeCrl(crl({"1234", serial, "ABCDEF"}))), kCrlRevoked},
        {"lists other serials", ok(test::makeCrl(crl({"1234", "ABCDEF"}))),
         {true, false, "CRL", "Not in CRL."}},
        {"no revoked entries", ok(test::makeCrl(crl({}))), {true, false, "CRL", "CRL has no revoked entries."}},
        {"signed by another key under the CA's name",
         ok(crlWith([](test::CrlSpec& s) { s.signerKey = pki().rogueKey.get(); })), kUnreachable},
        {"issued under another name with the CA's key",
         ok(crlWith([](test::CrlSpec& s) { s.issuerCertificate = &pki().rogueCa; })), kUnreachable},
        {"nextUpdate has passed", ok(crlWith([](test::CrlSpec& s) {
             // Issued two hours ago and expired a minute ago.
             s.lastUpdateOffset = -7200;
             s.nextUpdateOffset = -60;
         })),
         kUnreachable},
        {"no nextUpdate", ok(crlWith([](test::CrlSpec& s) { s.nextUpdateOffset = std::nullopt; })), kUnreachable},
        {"delta CRL (critical extension)", ok(crlWith([](test::CrlSpec& s) { s.deltaIndicator = true; })),
         kUnreachable},
        {"signature altered", ok(flipLastByte(test::makeCrl(crl({serial})))), kUnreachable},
        {"HTTP 404", status(404), kUnreachable},
        {"truncated", ok(Bytes(40, 0x30)), kUnreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport net;
        net.routes[kOcspUrl] = status(500);
        net.routes[kCrlUrl] = c.reply;
        expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch()), c.expected);
        // Exactly one request to each endpoint: the CRL is fetched once and not retried after a
        // rejection.
        EXPECT_EQ(net.requests.size(), 2u);
        ASSERT_EQ(net.to(kCrlUrl).size(), 1u);
        EXPECT_EQ(net.to(kCrlUrl)[0].method, "GET");
        EXPECT_EQ(net.to(kCrlUrl)[0].timeout, std::chrono::seconds(8));
    }
}

// Both answers expire about an hour after they are made. Judged two hours ahead, both are stale;
// judged now, OCSP is fresh.
TEST_F(RevocationCheckerTest, Check_FreshnessIsJudgedAtTheGivenTime) {
    FakeTransport net;
    net.routes[kOcspUrl] = ok(test::makeOcspResponse(ocsp()));  // nextUpdate in an hour
    net.routes[kCrlUrl] = ok(test::makeCrl(crl({})));           // the same
    const DateTime later = now() + std::chrono::hours(2);
    // The same net is reused, so its requests accumulate across the two calls; only the statuses
    // are compared here.
    expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch(), later), kUnreachable);
    expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch()), kOcspGood);
}

TEST_F(RevocationCheckerTest, Check_TriesEachCrlInTurnAndWordsWhatWasFound) {
    IssueSpec spec;
    spec.key = pki().leafKey.get();
    spec.issuerKey = pki().caKey.get();
    spec.issuerCertificate = &pki().ca;
    // Two CRL URIs and no OCSP entry, so the checker must try the lists in order and has no OCSP
    // to fall back on.
    spec.crlDistributionPoints = std::string("URI:") + kCrlUrl + ",URI:" + kSecondCrlUrl;
    const Bytes twoCrls = test::issueCertificate(spec);

    FakeTransport net;
    net.routes[kCrlUrl] = status(503);
    // Revokes this certificate's own serial, not the leaf's.
    test::CrlSpec list = crl({test::serialHexOf(twoCrls)});
    // The first list answers 503 and the second revokes, so the revocation is found only if the
    // second list is tried after the first fails.
    net.routes[kSecondCrlUrl] = ok(test::makeCrl(list));
    expectStatus(RevocationChecker::check(twoCrls, pki().ca, net.fetch()), kCrlRevoked);
    EXPECT_EQ(net.urls(), (std::vector<std::string>{kCrlUrl, kSecondCrlUrl})) << "no OCSP URL, so no OCSP request";

    FakeTransport down;
    // No routes: both lists are asked and refused, giving kUnreachable after two requests.
    expectStatus(RevocationChecker::check(twoCrls, pki().ca, down.fetch()), kUnreachable);
    EXPECT_EQ(down.requests.size(), 2u);

    FakeTransport unused;
    // With no endpoints, the status is kNoEndpoints and the transport is never called.
    expectStatus(RevocationChecker::check(pki().bare, pki().ca, unused.fetch()), kNoEndpoints);
    EXPECT_TRUE(unused.requests.empty());
}

// A certificate may name any number of endpoints: only the first two of each
// kind are asked, so a crafted one cannot make the verifier call a host list.
TEST_F(RevocationCheckerTest, Check_AsksAtMostTwoEndpointsOfEachKind) {
    IssueSpec spec;
    spec.key = pki().leafKey.get();
    spec.issuerKey = pki().caKey.get();
    spec.issuerCertificate = &pki().ca;
    std::string ocspList, crlList;
    // Builds comma-separated lists: for i = 1 an entry like "OCSP;URI:.../ocsp1", for i = 2
    // ",OCSP;URI:.../ocsp2", and so on up to 5.
    for (int i = 1; i <= 5; ++i) {
        ocspList += std::string(i > 1 ? "," : "") + "OCSP;URI:http://127.0.0.1:9/ocsp" + std::to_string(i);
        crlList += std::string(i > 1 ? "," : "") + "URI:http://127.0.0.1:9/crl" + std::to_string(i);
    }
    spec.authorityInfoAccess = ocspList;
    spec.crlDistributionPoints = crlList;
    FakeTransport net;
    // Nothing is routed, so all asked endpoints are refused and the result is kUnreachable.
    expectStatus(RevocationChecker::check(test::issueCertificate(spec), pki().ca, net.fetch()), kUnreachable);
    // Sorted, the requests are exactly the first two of each kind; endpoints 3 to 5 are never
    // touched.
    EXPECT_EQ(net.urls(), (std::vector<std::string>{"http://127.0.0.1:9/crl1", "http://127.0.0.1:9/crl2",
                                                    "http://127.0.0.1:9/ocsp1", "http://127.0.0.1:9/ocsp2"}));
}

// Every member of a chain but its anchor, as its issuer answers for it; the
// hosts are called only when the caller says the chain may be trusted.
TEST_F(RevocationCheckerTest, CheckChain_OutcomeOverEveryMember) {
    const Bytes revokingCrl = test::makeCrl(crl({leafSerial()}));
    const Bytes emptyCrl = test::makeCrl(crl({}));
    // Each row gives a chain, whether contact is allowed, the CRL reply, and the expected outcome,
    // reason and number of requests.
    const struct {
        const char* what;
        std::vector<Bytes> chain;
        bool contact;
        std::optional<Bytes> crlBody;  // what the CRL URL answers; nothing: refused
        RevocationOutcome outcome;
        std::string reason;
        std::size_t requests;
    } cases[] = {
        {"good", {pki().leaf, pki().ca}, true, emptyCrl, RevocationOutcome::good, "CRL has no revoked entries.", 2},
        {"revoked", {pki().leaf, pki().ca}, true, revokingCrl, RevocationOutcome::revoked,
         "Serial number found in CRL.", 2},
        {"endpoints that do not answer", {pki().leaf, pki().ca}, true, std::nullopt, RevocationOutcome::unknown,
         "All revocation endpoints unreachable.", 2},
        {"no endpoints", {pki().bare, pki().ca}, true, emptyCrl, RevocationOutcome::notChecked,
         "No CRL/OCSP endpoints in certificate.", 0},
        {"chain not trusted: nothing asked", {pki().leaf, pki().ca}, false, revokingCrl, RevocationOutcome::notChecked,
         "The chain does not reach a trusted CA, so its revocation endpoints were not asked.", 0},
        {"no issuer", {pki().leaf}, true, revokingCrl, RevocationOutcome::notChecked,
         "Issuer certificate not available for revocation check.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport net;
        // When crlBody is empty, neither URL is routed and both requests are refused.
        if (c.crlBody) net.routes[kCrlUrl] = ok(*c.crlBody);
        const ChainRevocation r = RevocationChecker::checkChain(c.chain, c.contact, net.fetch());
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.reason, c.reason);
        // One status per member except the anchor: one for {leaf, ca}, none for a chain holding
        // only the leaf.
        EXPECT_EQ(r.statuses.size(), c.chain.size() - 1);
        // Two requests mean OCSP (refused) and the CRL were both asked; zero means the checker
        // stopped before any fetch.
        EXPECT_EQ(net.requests.size(), c.requests);
    }
}

// Offsets throughout are seconds relative to the time the builders run; kDay is one day in those
// units.
constexpr long kDay = 24L * 3600;

// An LT signature is verified long after its answers expired: with the time
// its timestamp proves (T, ten days ago here), an embedded answer stands
// when it was fresh at T or was made since, however stale today; without T
// it is judged fresh today as before. An answer that stands is asked no
// further; one that does not sends the checker to the (silent) network.
TEST_F(RevocationCheckerTest, Embedded_JudgedAtTheProvenTime) {
    // proven and t describe the same instant, once as a DateTime for the checker and once as an
    // offset for the builders.
    const DateTime proven = now() - std::chrono::hours(24 * 10);
    const long t = -10 * kDay;  // T as an offset from now
    const struct {
        const char* name;
        long thisUpdate;
        std::optional<long> nextUpdate;
        bool crlToo;  // a CRL always has nextUpdate
        bool standsWithT, standsToday;
    } cases[] = {
        {"fresh at T", t - 3600, t + kDay, true, true, false},
        {"made after T, expired long before today", t + 3600, t + 2 * 3600, true, true, false},
        {"made just before T within the clock skew", t - 120, t - 60, true, true, false},
        {"made before T and expired before T", t - 2 * kDay, t - kDay, true, false, false},
        {"current today", -60, 3600, true, true, true},
        {"from the future", 3600, 7200, true, false, false},
        {"no nextUpdate, six days old at T", t - 6 * kDay, std::nullopt, false, true, false},
        {"no nextUpdate, eight days old at T", t - 8 * kDay, std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        for (const bool isCrl : {false, true}) {
            // The no-nextUpdate rows are tested for OCSP only.
            if (isCrl && !c.crlToo) continue;
            EmbeddedRevocation embedded;
            if (isCrl) {
                // The list revokes only serial 1234, so a CRL that stands reports the leaf as
                // good.
                auto spec = crl({"1234"});
                spec.lastUpdateOffset = c.thisUpdate;
                spec.nextUpdateOffset = c.nextUpdate;
                embedded.crls.push_back(test::makeCrl(spec));
            } else {
                auto spec = ocsp();
                spec.thisUpdateOffset = c.thisUpdate;
                spec.nextUpdateOffset = c.nextUpdate;
                embedded.ocspResponses.push_back(test::makeOcspResponse(spec));
            }
            for (const bool withT : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (isCrl ? ", CRL" : ", OCSP") + (withT ? ", with T" : ", today"));
                const bool stands = withT ? c.standsWithT : c.standsToday;
                FakeTransport net;
                // Called with now() as the present, the embedded answer, and T only in the withT
                // runs.
                const ChainRevocation r =
                    RevocationChecker::checkChain({pki().leaf, pki().ca}, true, net.fetch(), now(), embedded,
                                                  withT ? std::optional<DateTime>(proven) : std::nullopt);
                EXPECT_EQ(r.outcome, stands ? RevocationOutcome::good : RevocationOutcome::unknown);
                // An answer that stands means no fetch at all. Otherwise both endpoints are asked
                // and refused, leaving the outcome unknown.
                EXPECT_EQ(net.requests.size(), stands ? 0u : 2u);
                if (stands) {
                    EXPECT_TRUE(r.statuses.at(0).embedded);
                    EXPECT_EQ(r.statuses.at(0).source, isCrl ? "CRL" : "OCSP");
                }
            }
        }
    }
}

// A delegated responder speaks for the time it signed: its certificate is
// judged at producedAt, not on the day the signature is read (here a
// present 40 days on, when the responder's 30-day certificate has expired).
TEST_F(RevocationCheckerTest, Embedded_DelegatedResponderJudgedWhenItSigned) {
    // present is 40 days ahead, past the responder's 30-day lifetime. proven, an hour ago, falls
    // within it.
    const DateTime present = now() + std::chrono::hours(24 * 40);
    const DateTime proven = now() - std::chrono::hours(1);
    auto signedBy = [](const Bytes* cert, EVP_PKEY* key) {
        auto spec = ocsp();
        spec.signerCertificate = cert;
        spec.signerKey = key;
        // A signer certificate is carried only for delegated responders; an answer signed by the
        // CA needs none.
        spec.includeSigner = cert != &pki().ca;
        return EmbeddedRevocation{{test::makeOcspResponse(spec)}, {}};
    };
    const struct {
        const char* name;
        EmbeddedRevocation embedded;
        bool stands;
    } cases[] = {
        {"signed by the CA", signedBy(&pki().ca, pki().caKey.get()), true},
        {"responder valid when it signed, expired since", signedBy(&pki().responder, pki().responderKey.get()), true},
        {"responder already expired when it signed", signedBy(&pki().expiredResponder, pki().responderKey.get()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // has_value() means the embedded answer stood. Only a responder valid at the time it
        // signed qualifies; expiredResponder had expired a minute before the response was made.
        EXPECT_EQ(RevocationChecker::checkEmbedded(pki().leaf, pki().ca, c.embedded, present, proven).has_value(),
                  c.stands);
        // Judged at that present without T, the answer is long stale.
        EXPECT_FALSE(RevocationChecker::checkEmbedded(pki().leaf, pki().ca, c.embedded, present).has_value());
    }

    // A network answer is judged today: its responder must be valid now,
    // or anyone keeping an expired responder's key could date an answer
    // back into that certificate's life and have it believed.
    auto current = ocsp();
    // nextUpdate 50 days ahead keeps the answer fresh at present, so only the responder's expiry
    // can make it fail there.
    current.nextUpdateOffset = 50 * kDay;
    current.signerCertificate = &pki().responder;
    current.signerKey = pki().responderKey.get();
    current.includeSigner = true;
    FakeTransport net;
    net.routes[kOcspUrl] = ok(test::makeOcspResponse(current));
    expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch()), kOcspGood);
    expectStatus(RevocationChecker::check(pki().leaf, pki().ca, net.fetch(), present), kUnreachable);
}

// A timestamp from before a revocation proves the signature was made while
// the certificate was good, unless the key may have been in other hands
// before the revocation was recorded. Embedded and network answers alike.
TEST_F(RevocationCheckerTest, RevokedAfterTheProvenTime) {
    const DateTime proven = now() - std::chrono::hours(24 * 10);
    // The codes are passed as revocationReason; kNone is the "no reason given" row.
    constexpr int kNone = -1, kUnspecified = 0, kKeyCompromise = 1, kCaCompromise = 2, kSuperseded = 4;
    const struct {
        const char* name;
        long revokedAt;
        int reason;
        std::optional<long> invalidSince;
        bool withT;
        bool stillValid;
    } cases[] = {
        {"after T, unspecified", -5 * kDay, kUnspecified, std::nullopt, true, true},
        {"after T, no reason given", -5 * kDay, kNone, std::nullopt, true, true},
        {"after T, superseded", -5 * kDay, kSuperseded, std::nullopt, true, true},
        {"after T, keyCompromise", -5 * kDay, kKeyCompromise, std::nullopt, true, false},
        {"after T, cACompromise", -5 * kDay, kCaCompromise, std::nullopt, true, false},
        {"before T, unspecified", -12 * kDay, kUnspecified, std::nullopt, true, false},
        {"after T, but the key invalid since before T", -5 * kDay, kUnspecified, -11 * kDay, true, false},
        {"after T, invalid since after T", -5 * kDay, kUnspecified, -6 * kDay, true, true},
        {"no proven time", -5 * kDay, kUnspecified, std::nullopt, false, false},
    };
    // Every row is run as CRL and as OCSP, each both embedded and fetched from the network.
    for (const auto& c : cases) {
        for (const bool isCrl : {false, true}) {
            Bytes answer;
            if (isCrl) {
                auto spec = crl({leafSerial()});
                spec.revocationOffset = c.revokedAt;
                spec.revocationReason = c.reason;
                spec.invalidityOffset = c.invalidSince;
                answer = test::makeCrl(spec);
            } else {
                auto spec = ocsp(V_OCSP_CERTSTATUS_REVOKED);
                spec.revocationOffset = c.revokedAt;
                spec.revocationReason = c.reason;
                spec.invalidityOffset = c.invalidSince;
                answer = test::makeOcspResponse(spec);
            }
            for (const bool embeddedAnswer : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (isCrl ? ", CRL" : ", OCSP") +
                             (embeddedAnswer ? ", embedded" : ", from the network"));
                FakeTransport net;
                // The same answer is routed in both runs, so the network run finds identical data
                // and only the embedded flag changes.
                net.routes[isCrl ? kCrlUrl : kOcspUrl] = ok(answer);
                EmbeddedRevocation embedded;
                // The conditional picks which list receives the answer; it is pushed only in the
                // embedded run.
                if (embeddedAnswer) (isCrl ? embedded.crls : embedded.ocspResponses).push_back(answer);
                const ChainRevocation r =
                    RevocationChecker::checkChain({pki().leaf, pki().ca}, true, net.fetch(), now(), embedded,
                                                  c.withT ? std::optional<DateTime>(proven) : std::nullopt);
                ASSERT_EQ(r.statuses.size(), 1u);
                const RevocationStatus& s = r.statuses[0];
                EXPECT_EQ(r.outcome, c.stillValid ? RevocationOutcome::good : RevocationOutcome::revoked);
                EXPECT_EQ(s.revoked, !c.stillValid);
                EXPECT_EQ(s.revokedAfterProvenTime, c.stillValid);
                EXPECT_EQ(s.embedded, embeddedAnswer);
                // Set for every revoked answer, including those that still count as valid.
                ASSERT_TRUE(s.revokedSince.has_value());
                // The earlier of the revocation time and the invalidity time. For example,
                // revokedAt -5 days and invalidSince -11 days give -11 days. Without invalidSince,
                // value_or falls back to revokedAt.
                const DateTime expectedSince =
                    now() + std::chrono::seconds(std::min(c.revokedAt, c.invalidSince.value_or(c.revokedAt)));
                // A one-minute margin, because the builders applied the offsets at build time,
                // slightly before this now().
                EXPECT_LT(std::chrono::abs(*s.revokedSince - expectedSince), std::chrono::minutes(1));
                if (c.stillValid) {
                    // For example: "CRL indicates revoked on <time>, after the proven time." plus
                    // a note on the signature when the answer was embedded.
                    EXPECT_EQ(s.detail, s.source + " indicates revoked on " + formatUtcMinutes(*s.revokedSince) +
                                            ", after the proven time." +
                                            (embeddedAnswer ? " (validation data in the signature)" : ""));
                }
            }
        }
    }
}

// Two embedded answers that stand and disagree: the revocation is not
// hidden behind a "good" listed first.
TEST_F(RevocationCheckerTest, Embedded_ARevocationIsNotHiddenBehindAGood) {
    // The first list holds the OCSP response (good), the second the CRL (revoking the leaf). Both
    // are current and signed by the CA.
    const EmbeddedRevocation embedded{{test::makeOcspResponse(ocsp())}, {test::makeCrl(crl({leafSerial()}))}};
    const auto status = RevocationChecker::checkEmbedded(pki().leaf, pki().ca, embedded, now());
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->revoked);
    // The CRL's revocation wins, although a good OCSP answer is present and listed first.
    EXPECT_EQ(status->source, "CRL");
}

// DistributionPoint { distributionPoint [0] { fullName [0] GeneralNames } }
Bytes distributionPoint(const std::vector<std::pair<std::uint8_t, std::string>>& names) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& point) {
            // The distributionPoint field uses explicit tag 0. The fullName choice inside it is
            // the constructed context tag 0, which holds the names directly.
            point.explicitTag(0, [&](der::Writer& dpName) {
                dpName.constructed(der::tag::contextConstructed(0), [&](der::Writer& fullName) {
                    for (const auto& [tag, value] : names) fullName.element(tag, asBytes(value));
                });
            });
        });
    });
}

TEST_F(RevocationCheckerTest, Urls_HttpAddressesOfOcspAndDistributionPointsInOrder) {
    // Context tags for the URI and DNS general-name choices, written as raw bytes by
    // distributionPoint.
    constexpr std::uint8_t kUri = 0x86, kDns = 0x82;
    const Bytes cdp = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& points) {
            // Several names in one point: the first http URI, and nothing of the next name.
            points.raw(distributionPoint({{kUri, "ldap://dir.example/cn=CA"},
                                          {kUri, "http://127.0.0.1:9/one.crl"},
                                          {kUri, "http://127.0.0.1:9/two.crl"}}));
            // nameRelativeToCRLIssuer: no URL.
            points.sequence([](der::Writer& point) {
                point.explicitTag(0, [](der::Writer& dpName) {
                    dpName.constructed(der::tag::contextConstructed(1), [](der::Writer& rdn) {
                        rdn.sequence([](der::Writer& atv) {
                            atv.oid("2.5.4.3");
                            atv.utf8String("CRL1");
                        });
                    });
                });
            });
            // The DNS name is skipped. The expected output keeps only ".../three.crl", so the text
            // after the space is dropped.
            points.raw(distributionPoint({{kDns, "crl.example"}, {kUri, "https://127.0.0.1:9/three.crl more"}}));
            // An ftp URI is not an http or https address, so this point adds nothing.
            points.raw(distributionPoint({{kUri, "ftp://127.0.0.1/four.crl"}}));
        });
    });
    IssueSpec spec;
    spec.key = pki().leafKey.get();
    spec.issuerKey = pki().caKey.get();
    spec.issuerCertificate = &pki().ca;
    // Only the two OCSP entries with http or https survive; the caIssuers entry and the ldap
    // responder are both ignored.
    spec.authorityInfoAccess =
        "caIssuers;URI:http://127.0.0.1:9/ca.cer,OCSP;URI:ldap://dir.example/ocsp,"
        "OCSP;URI:http://127.0.0.1:9/ocsp,OCSP;URI:https://127.0.0.1:9/ocsp2";
    // Puts the hand-built DER into the certificate verbatim instead of building the extension from
    // a config string.
    spec.rawExtensions = {{"2.5.29.31", false, cdp}};
    const Bytes cert = test::issueCertificate(spec);

    EXPECT_EQ(RevocationCheckerTestAccess::ocspUrls(cert),
              (std::vector<std::string>{"http://127.0.0.1:9/ocsp", "https://127.0.0.1:9/ocsp2"}));
    EXPECT_EQ(RevocationCheckerTestAccess::cdpUrls(cert),
              (std::vector<std::string>{"http://127.0.0.1:9/one.crl", "https://127.0.0.1:9/three.crl"}));
    EXPECT_TRUE(RevocationCheckerTestAccess::ocspUrls(pki().bare).empty());
    // Input that is not a certificate with these extensions gives an empty list rather than an
    // exception.
    EXPECT_TRUE(RevocationCheckerTestAccess::cdpUrls(Bytes{0x30, 0x02, 0x05, 0x00}).empty());

    // A malformed distribution point ends the list; the ones before it stay.
    const Bytes broken = der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& points) {
            points.raw(distributionPoint({{kUri, "http://127.0.0.1:9/first.crl"}}));
            // An INTEGER where a DistributionPoint SEQUENCE should be; parsing stops here.
            points.element(der::tag::kInteger, Bytes{0x01});
        });
    });
    // Dropped so the reissued certificate differs only in the broken distribution points.
    spec.authorityInfoAccess.reset();
    spec.rawExtensions = {{"2.5.29.31", false, broken}};
    EXPECT_EQ(RevocationCheckerTestAccess::cdpUrls(test::issueCertificate(spec)),
              (std::vector<std::string>{"http://127.0.0.1:9/first.crl"}));
}

}  // namespace
}  // namespace korvessa::crypto
