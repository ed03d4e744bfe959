// Revocation through `korvessa-cli verify`: detached CMS signatures from
// `openssl cms -sign` by certificates whose AIA and CDP point at a loopback
// OCSP responder (`openssl ocsp -index` per request) and CRL server. A
// revoked signer makes the signature invalid; an answer that cannot be had
// or trusted (unknown issuer, bad signature, HTTP 500, nothing listening)
// only adds a warning, and the signature stays valid. openssl cms -verify
// agrees: it accepts the signatures of signers that are not revoked, and
// with -crl_check rejects the revoked ones.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/file_util.h"
#include "integration/verify/verify_cli.h"
#include "support/revocation_server.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

const std::string kUnanswered = "Revocation not checked: All revocation endpoints unreachable.";

class RevocationThroughTheCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (test::toolAvailable("openssl"))
            s_server = std::make_unique<test::RevocationServer>(KORVESSA_REVOCATION_PKI_SCRIPT);
    }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        KORVESSA_REQUIRE_TOOL("openssl", "openssl");
        const fs::path pki = s_server->pkiDir();
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {pki / "ca.pem", pki / "other-ca.pem"});
        m_content = m_dir.path() / "content.txt";
        writeFileText(m_content, "Ödeme talimatı: 1.000,00 TL\n");
    }
    void TearDown() override {
        if (!s_server) return;
        s_server->setOcspMode(std::nullopt);
        s_server->setCrlStatus(0);
    }

    // A detached signature by the fixture's certificate NAME (every leaf
    // shares leaf.key).
    fs::path signedBy(const std::string& name) const {
        const fs::path pki = s_server->pkiDir();
        const fs::path p7s = m_dir.path() / (name + ".p7s");
        const test::CommandResult r =
            m_cli.tool("openssl cms -sign -binary -in " + test::shellQuote(m_content) + " -signer " +
                       test::shellQuote(pki / (name + ".pem")) + " -inkey " + test::shellQuote(pki / "leaf.key") +
                       " -md sha256 -outform DER -out " + test::shellQuote(p7s));
        if (r.status != 0) throw std::runtime_error("openssl cms -sign failed: " + r.err);
        return p7s;
    }

    // openssl cms -verify against both CAs; with -crl_check it also wants
    // the issuer's current CRL and finds the serial in it.
    bool opensslAccepts(const fs::path& p7s, bool crlCheck) const {
        const fs::path pki = s_server->pkiDir();
        std::string command = "cat " + test::shellQuote(pki / "ca.pem") + " " + test::shellQuote(pki / "other-ca.pem") +
                              " > " + test::shellQuote(m_dir.path() / "cas.pem") +
                              " && openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) +
                              " -content " + test::shellQuote(m_content) + " -CAfile " +
                              test::shellQuote(m_dir.path() / "cas.pem") + " -out /dev/null";
        if (crlCheck)
            command = "openssl crl -inform DER -in " + test::shellQuote(pki / "ca.crl") + " -out " +
                      test::shellQuote(m_dir.path() / "ca-crl.pem") + " && " + command + " -crl_check -CRLfile " +
                      test::shellQuote(m_dir.path() / "ca-crl.pem");
        return m_cli.tool(command).status == 0;
    }

    static std::unique_ptr<test::RevocationServer> s_server;
    test::TempDir m_dir;
    test::VerifyCli m_cli{m_dir.path()};
    fs::path m_trusted, m_content;
};
std::unique_ptr<test::RevocationServer> RevocationThroughTheCli::s_server;

TEST_F(RevocationThroughTheCli, VerdictsFollowTheLocalResponderAndCrls) {
    const struct {
        const char* what;
        const char* certificate;
        std::optional<std::string> ocspMode;  // every OCSP request answered so, whatever the URL says
        int crlStatus;                        // every CRL download answered so; 0: the files
        test::Verdict verdict;
    } cases[] = {
        {"OCSP good", "leaf-good", std::nullopt, 0, {"valid", {}, {}}},
        {"OCSP good from a delegated responder", "leaf-good-delegated", std::nullopt, 0, {"valid", {}, {}}},
        {"CRL without the serial", "leaf-crl-only", std::nullopt, 0, {"valid", {}, {}}},
        {"OCSP revoked",
         "revoked-ca",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via OCSP: OCSP indicates revoked."}}},
        // The responder's answer is not acceptable; the CRL tells the truth.
        {"revoked, OCSP HTTP 500",
         "revoked-http-500",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}}},
        {"revoked, OCSP signature corrupted",
         "revoked-bad-signature",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}}},
        {"revoked, forged OCSP good",
         "revoked-forged-good",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}}},
        // No acceptable answer at all: a warning, and the verdict stands.
        {"issuer unknown to the responder and the CRL", "other-ca-leaf", std::nullopt, 0, {"valid", {kUnanswered}, {}}},
        {"OCSP signature corrupted, CRL server failing", "leaf-good", "badsig", 500, {"valid", {kUnanswered}, {}}},
        {"OCSP and CRL server answer HTTP 500", "leaf-good", "http500", 500, {"valid", {kUnanswered}, {}}},
        {"nothing listening", "leaf-unreachable", std::nullopt, 0, {"valid", {kUnanswered}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_server->setOcspMode(c.ocspMode);
        s_server->setCrlStatus(c.crlStatus);
        const fs::path p7s = signedBy(c.certificate);
        const test::CliVerification got = m_cli.verify(m_content, m_trusted, p7s);
        test::expectVerdict(got, c.verdict);
        const bool revoked = c.verdict.status == "invalid";
        EXPECT_EQ(opensslAccepts(p7s, revoked), !revoked);
    }
}

}  // namespace
}  // namespace korvessa
