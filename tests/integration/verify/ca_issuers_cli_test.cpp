// A signature whose signer's issuing CA is in neither the signature nor the
// trust folder: `korvessa-cli verify` finds it at the signer certificate's
// caIssuers address, served by a loopback HTTP server, and the chain reaches
// the trusted root.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "integration/verify/verify_cli.h"
#include "support/loopback_servers.h"
#include "support/test_pki_builder.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;

TEST(CaIssuersThroughTheCli, MissingIntermediate_FetchedFromTheSignersAddress) {
    KORVESSA_REQUIRE_TOOL("openssl", "openssl");
    test::TempDir dir;
    test::VerifyCli cli(dir.path());

    // Filled before the first request; served only while `serve` is set.
    Bytes intermediate;
    std::atomic<bool> serve{false};
    std::atomic<int> hits{0};
    test::LoopbackServer server;
    server.server().Get("/ca/issuing.cer", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        if (!serve) {
            res.status = 404;
            return;
        }
        res.set_content(std::string(intermediate.begin(), intermediate.end()), "application/pkix-cert");
    });
    server.start();

    const EvpPkey rootKey = test::generateKey("EC"), caKey = test::generateKey("EC"),
                        leafKey = test::generateKey("EC");
    const Bytes root = test::issueRoot(rootKey.get(), "AIA Test Root");
    intermediate = test::issueCa(caKey.get(), "AIA Issuing CA", rootKey.get(), root);
    test::IssueSpec spec;
    spec.key = leafKey.get();
    spec.commonName = "Ayşe AIA";
    spec.issuerKey = caKey.get();
    spec.issuerCertificate = &intermediate;
    spec.keyUsage = "critical,digitalSignature,nonRepudiation";
    spec.authorityInfoAccess = "caIssuers;URI:" + server.url("/ca/issuing.cer");
    const Bytes leaf = test::issueCertificate(spec);
    test::writeCertificatePem((dir.path() / "root.pem").string(), root);
    test::writeCertificatePem((dir.path() / "leaf.pem").string(), leaf);
    test::writePrivateKeyPem((dir.path() / "leaf.key").string(), leafKey.get());
    const fs::path trusted = test::makeTrustFolder(dir.path() / "trusted", {dir.path() / "root.pem"});
    const fs::path content = dir.path() / "content.txt";
    writeFileText(content, "Sözleşme\n");
    const fs::path p7s = dir.path() / "content.txt.p7s";
    // Only the signer's certificate goes into the signature.
    const auto signedOk = cli.tool("openssl cms -sign -binary -in " + test::shellQuote(content) + " -signer " +
                                   test::shellQuote(dir.path() / "leaf.pem") + " -inkey " +
                                   test::shellQuote(dir.path() / "leaf.key") + " -md sha256 -outform DER -out " +
                                   test::shellQuote(p7s));
    ASSERT_EQ(signedOk.status, 0) << signedOk.err;

    // Nothing at the address: the chain stops at the signer.
    const auto without = cli.verify(content, trusted, p7s);
    EXPECT_EQ(without.result.value("status", ""), "indeterminate") << without.result.dump();
    EXPECT_FALSE(without.result.value("isCertificateTrusted", true));
    EXPECT_EQ(hits, 1);

    serve = true;
    const auto with = cli.verify(content, trusted, p7s);
    EXPECT_EQ(with.result.value("status", ""), "valid") << with.result.dump();
    EXPECT_TRUE(with.result.value("isCertificateTrusted", false));
    EXPECT_EQ(with.result["chain"].value("trustAnchor", ""), "AIA Test Root");
    EXPECT_EQ(with.result["chain"]["certificates"].size(), 3u);
    EXPECT_EQ(hits, 2);
}

}  // namespace
}  // namespace korvessa
