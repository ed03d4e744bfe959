// Revocation through `korvessa-cli verify`: detached CMS signatures from
// `openssl cms -sign` by certificates whose AIA and CDP point at a loopback
// OCSP responder (`openssl ocsp -index` per request) and CRL server. A
// revoked signer makes the signature invalid. An answer that cannot be had
// or trusted (unknown issuer, bad signature, HTTP 500, nothing listening, a
// stale "good" replayed) is no answer: over plain HTTP anyone on the path
// can drop or replay requests, so a certificate that names endpoints none of
// which answered is indeterminate. openssl cms -verify agrees where it has a
// view: it accepts the signatures of signers that are not revoked, and with
// -crl_check rejects the revoked ones. --json reports the outcome.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/file_util.h"
#include "integration/verify/verify_cli.h"
#include "support/revocation_server.h"
#include "support/test_pki_builder.h"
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

// A "good" about `name` signed by the CA a week and a day ago, without
// nextUpdate: what someone who recorded an old answer can replay for ever.
Bytes staleGoodAbout(const std::filesystem::path& pki, const Bytes& certificate, const Bytes& ca) {
    const EvpPkey caKey = test::loadPrivateKeyPem((pki / "ca.key").string());
    test::OcspSpec spec;
    spec.certificate = &certificate;
    spec.issuer = &ca;
    spec.signerCertificate = &ca;
    spec.signerKey = caKey.get();
    spec.thisUpdateOffset = -8L * 24 * 3600;
    spec.nextUpdateOffset = std::nullopt;
    return test::makeOcspResponse(spec);
}

TEST_F(RevocationThroughTheCli, VerdictsFollowTheLocalResponderAndCrls) {
    const Bytes staleGood =
        staleGoodAbout(s_server->pkiDir(), s_server->certificate("revoked-ca"), s_server->certificate("ca"));
    const struct {
        const char* what;
        const char* certificate;
        std::optional<std::string> ocspMode;  // every OCSP request answered so, whatever the URL says
        int crlStatus;                        // every CRL download answered so; 0: the files
        test::Verdict verdict;
        const char* revocation;               // the "revocation" status of --json
        std::optional<Bytes> ocspBody = std::nullopt;  // every OCSP request answered with these bytes
    } cases[] = {
        {"OCSP good", "leaf-good", std::nullopt, 0, {"valid", {}, {}}, "good"},
        {"OCSP good from a delegated responder", "leaf-good-delegated", std::nullopt, 0, {"valid", {}, {}}, "good"},
        {"CRL without the serial", "leaf-crl-only", std::nullopt, 0, {"valid", {}, {}}, "good"},
        {"OCSP revoked",
         "revoked-ca",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via OCSP: OCSP indicates revoked."}},
         "revoked"},
        // The responder's answer is not acceptable; the CRL tells the truth.
        {"revoked, OCSP HTTP 500",
         "revoked-http-500",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}},
         "revoked"},
        {"revoked, OCSP signature corrupted",
         "revoked-bad-signature",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}},
         "revoked"},
        {"revoked, forged OCSP good",
         "revoked-forged-good",
         std::nullopt,
         0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}},
         "revoked"},
        // No acceptable answer at all from endpoints the certificate names.
        {"issuer unknown to the responder and the CRL", "other-ca-leaf", std::nullopt, 0,
         {"indeterminate", {kUnanswered}, {}}, "unknown"},
        {"OCSP signature corrupted, CRL server failing", "leaf-good", "badsig", 500,
         {"indeterminate", {kUnanswered}, {}}, "unknown"},
        {"OCSP and CRL server answer HTTP 500", "leaf-good", "http500", 500, {"indeterminate", {kUnanswered}, {}},
         "unknown"},
        {"nothing listening", "leaf-unreachable", std::nullopt, 0, {"indeterminate", {kUnanswered}, {}}, "unknown"},
        {"revoked, a stale OCSP good replayed, CRL requests dropped", "revoked-ca", std::nullopt, 500,
         {"indeterminate", {kUnanswered}, {}}, "unknown", staleGood},
        {"revoked, a stale OCSP good replayed, CRL answers", "revoked-ca", std::nullopt, 0,
         {"invalid", {}, {"Certificate is REVOKED via CRL: Serial number found in CRL."}}, "revoked", staleGood},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s_server->setOcspMode(c.ocspMode);
        s_server->setOcspBody(c.ocspBody);
        s_server->setCrlStatus(c.crlStatus);
        const fs::path p7s = signedBy(c.certificate);
        const test::CliVerification got = m_cli.verify(m_content, m_trusted, p7s);
        test::expectVerdict(got, c.verdict);
        EXPECT_EQ(got.result["revocation"].value("status", ""), c.revocation);
        const bool revoked = std::string(c.revocation) == "revoked";
        if (c.verdict.status != "indeterminate") {
            EXPECT_EQ(opensslAccepts(p7s, revoked), !revoked);
        }
    }
    s_server->setOcspBody(std::nullopt);
}

// A crafted certificate may name any host: nothing is asked for a chain
// that does not reach a trusted CA.
TEST_F(RevocationThroughTheCli, UntrustedChain_NoRequestIsMade) {
    // The CA comes inside the signature, so the chain is complete, only not
    // anchored: the trusted folder holds another CA.
    const fs::path pki = s_server->pkiDir();
    const fs::path p7s = m_dir.path() / "with-ca.p7s";
    const test::CommandResult signing =
        m_cli.tool("openssl cms -sign -binary -in " + test::shellQuote(m_content) + " -signer " +
                   test::shellQuote(pki / "leaf-good.pem") + " -inkey " + test::shellQuote(pki / "leaf.key") +
                   " -certfile " + test::shellQuote(pki / "ca.pem") + " -md sha256 -outform DER -out " +
                   test::shellQuote(p7s));
    ASSERT_EQ(signing.status, 0) << signing.err;
    const fs::path noAnchor = test::makeTrustFolder(m_dir.path() / "other", {pki / "other-ca.pem"});
    s_server->takeOcspStatuses();
    const test::CliVerification got = m_cli.verify(m_content, noAnchor, p7s);
    test::expectVerdict(got, {"indeterminate",
                              {"Chain does not anchor to a trusted CA.",
                               "Revocation not checked: The chain does not reach a trusted CA, so its revocation "
                               "endpoints were not asked."},
                              {}});
    EXPECT_EQ(got.result["revocation"].value("status", ""), "notChecked");
    EXPECT_TRUE(s_server->takeOcspStatuses().empty());
}

}  // namespace
}  // namespace korvessa
