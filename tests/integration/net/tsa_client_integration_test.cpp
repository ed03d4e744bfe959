// TsaClient against real RFC 3161 authorities: `openssl ts -reply` behind
// loopback servers, with the misbehaving variants real authorities show.
#include <gtest/gtest.h>

#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/net/kamusm_client.h"
#include "core/net/tsa_client.h"
#include "support/loopback_servers.h"

namespace korvessa::net {
namespace {

using namespace std::chrono_literals;
using test::LocalTsa;
using test::TsaBehaviour;

// Default imprint for the requests below: SHA-256 of a fixed text.
const Bytes kDigest = crypto::sha256(asBytes("signature value"));

// One SecureHttp shared by the tests in this file, built on first use with the test bundle. HTTPS
// authorities under CA A are therefore reached through its fallback.
SecureHttp& http() {
    static SecureHttp instance(test::netPki().file("cacert.pem"));
    return instance;
}

// Puts the arguments into requestTimestamp's order, where the password comes before the URL and
// the user after it. The defaults are an unauthenticated SHA-256 request with the client's
// standard time limit.
Result<Bytes> request(const std::string& url, ByteView digest = kDigest, HashAlgorithm alg = HashAlgorithm::sha256,
                      std::string_view user = "", std::string_view password = "",
                      std::chrono::milliseconds timeout = TsaClient::kRequestTimeout) {
    return TsaClient::requestTimestamp(digest, alg, password, url, user, http(), timeout);
}

// The nonce INTEGER of a TimeStampReq, as content octets.
Bytes nonceOf(const Bytes& query) {
    // In a TimeStampReq (RFC 3161) the two skipped elements are version and messageImprint. This
    // reading finds the nonce only when no reqPolicy comes before it, and any failure returns
    // empty bytes.
    der::Reader top(query), req;
    ByteView nonce;
    if (!top.readSequence(req) || !req.skip() || !req.skip() || !req.readInteger(nonce)) return {};
    return Bytes(nonce.begin(), nonce.end());
}

// For SHA-256, SHA-384 and SHA-512, openssl accepts each token for its own digest and rejects it
// for another digest of the same algorithm.
TEST(TsaClientIntegration, Grant_EachHashAlgorithm_TokenVerifiesWithOpenssl) {
    LocalTsa tsa(TsaBehaviour::grant);
    for (const auto alg : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
        SCOPED_TRACE(algorithmName(alg));
        const Bytes digest = crypto::computeHash(asBytes("signature value"), alg);
        const auto token = request(tsa.url(), digest, alg);
        ASSERT_TRUE(token.isSuccess()) << token.exception().message();
        EXPECT_TRUE(test::opensslVerifiesToken(token.value(), digest));
        EXPECT_FALSE(test::opensslVerifiesToken(token.value(), crypto::computeHash(asBytes("other"), alg)));
    }
    const auto received = tsa.requests();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& r : received) {
        EXPECT_EQ(r.contentType, "application/timestamp-query");
        EXPECT_EQ(r.accept, "application/timestamp-reply");
        EXPECT_FALSE(r.authorization.has_value());
        EXPECT_TRUE(r.certReq);
    }
    // Two requests carry different nonces; two empty results would also differ from none, since
    // the check needs both readable.
    EXPECT_NE(nonceOf(received[0].body), nonceOf(received[1].body));
}

// The Kamu SM stand-in decrypts each identity header with the account's
// password through the OpenSSL command line and compares it with the
// request's own imprint.
TEST(TsaClientIntegration, Kamusm_IdentityHeader_GrantsOnlyTheRightAccount) {
    struct Case {
        const char* what;
        std::string customer;
        std::string password;
        std::string failure;  // empty: a token
    };
    const Case cases[] = {
        {"right account", test::kKamusmCustomer, test::kKamusmPassword, ""},
        {"wrong password", test::kKamusmCustomer, "Parola şifre-8",
         "TSA refused the request: Account could not be authenticated"},
        {"unknown customer", "4712", test::kKamusmPassword, "TSA refused the request: User 4712 is not known"},
        {"customer number with letters", "mehmet", test::kKamusmPassword,
         "Timestamp request failed: Kamu SM authentication needs the customer number (digits only) as the user name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalTsa tsa(TsaBehaviour::kamusm);
        // This overload takes a TsaAuthentication instead of a user and password, which selects
        // the Kamu SM identity header.
        const auto token = TsaClient::requestTimestamp(
            kDigest, HashAlgorithm::sha256, tsa.url(), TsaAuthentication{TimestampAuth::kamusm, c.customer, c.password},
            http(), TsaClient::kRequestTimeout);
        if (c.failure.empty()) {
            ASSERT_TRUE(token.isSuccess()) << token.exception().message();
            EXPECT_TRUE(test::opensslVerifiesToken(token.value(), kDigest));
        } else {
            ASSERT_TRUE(token.isFailure());
            EXPECT_EQ(token.exception().message(), c.failure);
        }
        // A refusal is final: no second request without certReq.
        for (const auto& r : tsa.requests()) {
            EXPECT_FALSE(r.authorization.has_value()) << "the password must not travel as Basic";
            // Every request in the "customer number with letters" case lacks an identity header;
            // that case fails with a message asking for digits.
            EXPECT_EQ(r.identity.has_value(), c.customer != "mehmet");
        }
        // Right, wrong and unknown accounts all get at most one request.
        EXPECT_LE(tsa.requests().size(), 1u);
    }
}

TEST(TsaClientIntegration, Kamusm_Credits) {
    LocalTsa tsa(TsaBehaviour::kamusm);
    const auto credits =
        KamusmClient::requestCredits(tsa.url(), test::kKamusmCustomer, test::kKamusmPassword, http(), 30s, 1700000000123);
    ASSERT_TRUE(credits.isSuccess()) << credits.exception().message();
    EXPECT_EQ(credits.value(), test::kKamusmCredits);
    const auto refused = KamusmClient::requestCredits(tsa.url(), test::kKamusmCustomer, "wrong", http(), 30s, 1);
    ASSERT_TRUE(refused.isFailure());
    EXPECT_EQ(refused.exception().message(), "Credit query failed: Account could not be authenticated");
    const auto received = tsa.requests();
    ASSERT_EQ(received.size(), 2u);
    // The first query, the one that succeeded, names the customer in its credit request, carries
    // an empty body and drew no refusal.
    EXPECT_EQ(received[0].creditReq, test::kKamusmCustomer);
    EXPECT_TRUE(received[0].body.empty());
    EXPECT_EQ(received[0].refusal, "");
}

// An Authorization header is sent only when the user name is non-empty. An empty password is still
// sent with the user name, and a password without a user is dropped.
TEST(TsaClientIntegration, Authorization_SentOnlyWithUserName) {
    struct Case {
        const char* user;
        const char* password;
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {"", "secret", std::nullopt},
        {"alice", "", "Basic YWxpY2U6"},                // "alice:"
        {"alice", "s3cret", "Basic YWxpY2U6czNjcmV0"},  // "alice:s3cret"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        LocalTsa tsa(TsaBehaviour::grant);
        ASSERT_TRUE(request(tsa.url(), kDigest, HashAlgorithm::sha256, c.user, c.password).isSuccess());
        ASSERT_EQ(tsa.requests().size(), 1u);
        EXPECT_EQ(tsa.requests()[0].authorization, c.header);
    }
}

// The authority refuses certReq with HTTP 400. The client then asks again without certReq and a
// fresh nonce, and the token from that second request verifies.
TEST(TsaClientIntegration, RejectsCertReqWith400_SecondRequestWithoutCertReqGivesToken) {
    LocalTsa tsa(TsaBehaviour::rejectCertReqWith400);
    const auto token = request(tsa.url());
    ASSERT_TRUE(token.isSuccess()) << token.exception().message();
    EXPECT_TRUE(test::opensslVerifiesToken(token.value(), kDigest));
    const auto received = tsa.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].certReq);
    EXPECT_FALSE(received[1].certReq);
    EXPECT_NE(nonceOf(received[0].body), nonceOf(received[1].body));
}

TEST(TsaClientIntegration, Failures_MessageAndNumberOfRequests) {
    struct Case {
        TsaBehaviour behaviour;
        HashAlgorithm algorithm;
        std::string message;
        std::size_t requests;
    };
    const Case cases[] = {
        {TsaBehaviour::unavailable503, HashAlgorithm::sha256,
         "TSA server returned HTTP 503. Server said: <html> <body> <h1>Service Unavailable</h1> The timestamp "
         "service is down for maintenance. </body> </html>",
         1},
        // openssl's own rejection: status 2 with a PKIFreeText and failInfo badAlg.
        {TsaBehaviour::sha256Only, HashAlgorithm::sha512,
         "TSA rejected request. Status: 2 — Message digest algorithm is not supported.", 1},
        {TsaBehaviour::grantedWithoutToken, HashAlgorithm::sha256, "TSA response missing timestamp token", 1},
        // "parse" asks for the second request; the first failure is the one reported.
        {TsaBehaviour::garbage200, HashAlgorithm::sha256,
         "Timestamp request failed: Cannot parse TimeStampResp: not a DER SEQUENCE", 2},
        {TsaBehaviour::error500Then503, HashAlgorithm::sha256,
         "TSA server returned HTTP 500 (TSA rejected the request — common causes: invalid credentials, account not "
         "provisioned for this hash algorithm, or request not authorized for this URL). Server said: internal error",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LocalTsa tsa(c.behaviour);
        const auto result = request(tsa.url(), crypto::computeHash(asBytes("x"), c.algorithm), c.algorithm);
        ASSERT_TRUE(result.isFailure());
        EXPECT_TRUE(result.exception().is<CryptoException>());
        EXPECT_EQ(result.exception().message(), c.message);
        // Most failures end after one request; the unparseable 200 and the 500 each draw a second
        // request, and the first failure is the one reported.
        EXPECT_EQ(tsa.requests().size(), c.requests);
    }
}

// The authority sends back its first reply again. With the same digest the reused nonce is caught;
// with another digest the message imprint is named.
TEST(TsaClientIntegration, ReplayedReply_RejectedForNonceAndImprint) {
    LocalTsa tsa(TsaBehaviour::replayFirst);
    ASSERT_TRUE(request(tsa.url()).isSuccess());

    const auto sameDigest = request(tsa.url());
    ASSERT_TRUE(sameDigest.isFailure());
    EXPECT_EQ(sameDigest.exception().message(), "TSA response does not match the request: nonce differs");

    const auto otherDigest = request(tsa.url(), crypto::sha256(asBytes("another signature")));
    ASSERT_TRUE(otherDigest.isFailure());
    EXPECT_EQ(otherDigest.exception().message(), "TSA response does not match the request: message imprint differs");
}

// Plain HTTP to a listener that never answers; the 700 ms limit appears in the message.
TEST(TsaClientIntegration, NeverAnswering_FailsAtTheTimeLimit) {
    test::SilentListener silent;
    const auto result =
        request("http://127.0.0.1:" + std::to_string(silent.port()) + "/tsr", kDigest, HashAlgorithm::sha256, "", "",
                std::chrono::milliseconds(700));
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().message(), "Timestamp request failed: Request timed out (time limit 700 ms)");
}

// A machine without its CA file reaches an HTTPS authority only through the
// packaged list; when that attempt times out, the text carries no number that
// reads as a retryable status, so the authority gets one request, not two.
TEST(TsaClientIntegration, FallbackTimeout_NotTakenForAServerError) {
    test::SilentListener silent;
    HttpClientOptions system;
    system.caBundleFile = "/nonexistent/korvessa-system-ca.pem";
    // The fallback gets a 1500 ms connection limit and the request a 3000 ms limit. Only 3000 is
    // expected in the message, and the observer shows both attempts.
    SecureHttp http(system, test::netPki().file("cacert.pem"), std::chrono::milliseconds(1500));
    std::vector<TrustAttempt> attempts;
    http.setAttemptObserver([&](TrustAttempt a) { attempts.push_back(a); });
    const auto result = TsaClient::requestTimestamp(kDigest, HashAlgorithm::sha256, "",
                                                    "https://127.0.0.1:" + std::to_string(silent.port()) + "/tsr",
                                                    "", http, std::chrono::milliseconds(3000));
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.exception().message(), "Timestamp request failed: Request timed out (time limit 3000 ms)");
    EXPECT_EQ(attempts, (std::vector<TrustAttempt>{TrustAttempt::system, TrustAttempt::fallback}));
}

TEST(TsaClientIntegration, UnusableAddress_FailsAsRequestFailure) {
    // Empty, unparseable, ftp and file addresses all fail with the common "Timestamp request
    // failed: " prefix.
    for (const std::string url : {"", "not a url", "ftp://127.0.0.1/tsr", "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        const auto result = request(url);
        ASSERT_TRUE(result.isFailure());
        EXPECT_TRUE(startsWith(result.exception().message(), "Timestamp request failed: "))
            << result.exception().message();
    }
}

// The HTTPS authority's certificate chains to CA A, which only the shared instance's fallback
// bundle trusts.
TEST(TsaClientIntegration, HttpsAuthorityUnderBundledCa_ReachedThroughFallback) {
    const auto& pki = test::netPki();
    LocalTsa tsa(TsaBehaviour::grant, pki.file("server-a.pem"), pki.file("server-a.key"));
    const auto token = request(tsa.url());
    ASSERT_TRUE(token.isSuccess()) << token.exception().message();
    EXPECT_TRUE(test::opensslVerifiesToken(token.value(), kDigest));
}

}  // namespace
}  // namespace korvessa::net
