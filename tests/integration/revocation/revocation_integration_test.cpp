// RevocationChecker with the production transport (net::revocationFetch over
// libcurl) against real answers: `openssl ocsp -index` run once per request
// behind a loopback HTTP server, and CRLs from `openssl ca -gencrl`. The
// certificates name that server's port, so they are made after it binds.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/pki/revocation_checker.h"
#include "core/net/revocation_fetch.h"
#include "support/command_line.h"
#include "support/revocation_server.h"

namespace korvessa::crypto {
namespace {

using test::RevocationServer;

class RevocationIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (test::toolAvailable("openssl")) s_server = new RevocationServer(KORVESSA_REVOCATION_PKI_SCRIPT);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (s_server) return;
        KORVESSA_REQUIRE_TOOL("openssl", "openssl");
    }

    static RevocationServer* s_server;
};
RevocationServer* RevocationIntegrationTest::s_server = nullptr;

struct Expected {
    bool checked;
    bool revoked;
    std::string source;
    std::string detail;
};
const Expected kOcspGood{true, false, "OCSP", "OCSP indicates not revoked."};
const Expected kOcspRevoked{true, true, "OCSP", "OCSP indicates revoked."};
const Expected kCrlRevoked{true, true, "CRL", "Serial number found in CRL."};
const Expected kUnreachable{false, false, "none", "All revocation endpoints unreachable."};

TEST_F(RevocationIntegrationTest, Check_AgainstLocalResponderAndCrls) {
    const struct {
        const char* certificate;
        const char* issuer;
        std::chrono::minutes later;  // when the answers are judged, from now
        std::vector<int> ocspStatuses;  // what the local responder answered
        Expected expected;
    } cases[] = {
        {"leaf-good", "ca", {}, {200}, kOcspGood},
        {"leaf-good-delegated", "ca", {}, {200}, kOcspGood},
        {"revoked-ca", "ca", {}, {200}, kOcspRevoked},
        {"revoked-delegated", "ca", {}, {200}, kOcspRevoked},
        {"leaf-crl-only", "ca", {}, {}, {true, false, "CRL", "Not in CRL."}},
        // The responder answers, but not acceptably, and the CRL tells the truth.
        {"revoked-forged-good", "ca", {}, {200}, kCrlRevoked},
        {"revoked-bad-signature", "ca", {}, {200}, kCrlRevoked},
        {"revoked-http-500", "ca", {}, {500}, kCrlRevoked},
        {"revoked-try-later", "ca", {}, {200}, kCrlRevoked},
        {"revoked-other-serial", "ca", {}, {200}, kCrlRevoked},
        {"revoked-stale", "ca", std::chrono::minutes(5), {200}, kCrlRevoked},  // OCSP nextUpdate a minute ahead
        // A CRL under the CA's name but another key, then none at all.
        {"revoked-crl-forged", "ca", {}, {500}, kUnreachable},
        // The first CRL has expired; the second one answers.
        {"revoked-crl-expired", "ca", {}, {500}, kCrlRevoked},
        // Issued by another CA: the responder answers "unknown" and signs as
        // the wrong CA, and the CRL is the wrong CA's list.
        {"other-ca-leaf", "other-ca", {}, {200}, kUnreachable},
        {"leaf-unreachable", "ca", {}, {}, kUnreachable},
    };
    const crypto::HttpFetch fetch = net::revocationFetch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        const RevocationStatus s = RevocationChecker::check(s_server->certificate(c.certificate),
                                                            s_server->certificate(c.issuer), fetch, now() + c.later);
        EXPECT_EQ(s.checked, c.expected.checked);
        EXPECT_EQ(s.revoked, c.expected.revoked);
        EXPECT_EQ(s.source, c.expected.source);
        EXPECT_EQ(s.detail, c.expected.detail);
        EXPECT_EQ(s_server->takeOcspStatuses(), c.ocspStatuses);
    }
}

}  // namespace
}  // namespace korvessa::crypto
