// Where trust comes from and what the certificates of a chain must hold,
// through `korvessa-cli verify`: detached CMS signatures made by `openssl cms
// -sign` with certificates the test issues (test_pki_builder.h), each
// verdict beside what `openssl cms -verify` says where it has a view.
//   assets   a ./assets folder beside the document plants neither a trust
//            anchor nor a PKCS#11 driver
//   dates    a "no expiry" notAfter of 9999-12-31 is read as written
//   chain    RFC 5280 6.1 path rules: pathLenConstraint, validity of every
//            certificate, unknown critical extensions, names chained by DER,
//            the signer's key usage, weak algorithms

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/base/time_format.h"
#include "integration/verify/verify_cli.h"
#include "support/temp_dir.h"
#include "support/test_pki_builder.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

// A root CA, trusted through --trusted, and what it issues; every signature
// is `openssl cms -sign` over one text file.
class CertificateRules : public test::VerifyCliTest {
protected:
    void SetUp() override {
        test::VerifyCliTest::SetUp();
        if (IsSkipped()) return;
        m_rootKey = test::generateKey("EC");
        m_root = test::issueRoot(m_rootKey.get(), "Rules Root CA");
        m_trusted = m_dir.path() / "trusted";
        fs::create_directories(m_trusted);
        test::writeCertificatePem((m_trusted / "root.crt").string(), m_root);
        m_content = file("contract.txt", "Sözleşme: 12 ay, aylık 1.250,00 TL.\n");
    }

    // A signer certificate under the root with `change` applied.
    test::IssueSpec signerSpec(EVP_PKEY* key) const {
        test::IssueSpec spec;
        spec.key = key;
        spec.commonName = "Rules Signer";
        spec.issuerKey = m_rootKey.get();
        spec.issuerCertificate = &m_root;
        spec.basicConstraints = "critical,CA:FALSE";
        spec.keyUsage = "critical,digitalSignature,nonRepudiation";
        return spec;
    }

    // openssl cms -sign by `signer` (its key `key`), the `extra` certificates
    // embedded too; the path of the DER signature.
    fs::path sign(const std::string& name, const Bytes& signer, EVP_PKEY* key, const std::vector<Bytes>& extra = {}) {
        const fs::path d = m_dir.path() / name;
        fs::create_directories(d);
        test::writeCertificatePem((d / "signer.pem").string(), signer);
        test::writePrivateKeyPem((d / "signer.key").string(), key);
        std::string certfile;
        if (!extra.empty()) {
            std::string pem;
            for (std::size_t i = 0; i < extra.size(); ++i) {
                const fs::path one = d / ("extra" + std::to_string(i) + ".pem");
                test::writeCertificatePem(one.string(), extra[i]);
                pem += readFileText(one);
            }
            writeFileText(d / "extra.pem", pem);
            certfile = " -certfile " + test::shellQuote(d / "extra.pem");
        }
        const fs::path p7s = d / "contract.txt.p7s";
        const test::CommandResult r = m_cli.tool(
            "openssl cms -sign -binary -in " + test::shellQuote(m_content) + " -signer " +
            test::shellQuote(d / "signer.pem") + " -inkey " + test::shellQuote(d / "signer.key") + certfile +
            " -md sha256 -outform DER -out " + test::shellQuote(p7s));
        if (r.status != 0) throw std::runtime_error("openssl cms -sign failed: " + r.err);
        return p7s;
    }

    bool opensslAccepts(const fs::path& p7s) const {
        return m_cli
                   .tool("openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
                         test::shellQuote(m_content) + " -CAfile " + test::shellQuote(m_trusted / "root.crt") +
                         " -out /dev/null")
                   .status == 0;
    }

    EvpPkey m_rootKey;
    Bytes m_root;
    fs::path m_trusted, m_content;
};

// ---- assets --------------------------------------------------------------------

// The working directory is the user's: a certificate planted in
// ./assets/certs beside the document must not anchor anything, and a module
// in ./assets/drivers must not be unpacked and listed as a driver.
TEST_F(CertificateRules, AssetsPlantedInTheWorkingDirectory_AreIgnored) {
    const EvpPkey key = test::generateKey("EC");
    const fs::path p7s = sign("planted", test::issueCertificate(signerSpec(key.get())), key.get());
    const fs::path cwd = m_cli.scratch();
    fs::create_directories(cwd / "assets/certs");
    fs::copy_file(m_trusted / "root.crt", cwd / "assets/certs/root.crt");
    fs::create_directories(cwd / "assets/drivers/linux");
    writeFileText(cwd / "assets/drivers/linux/libakisp11.so", "planted module");

    const test::CommandResult r =
        m_cli.run("verify " + test::shellQuote(m_content) + " --signature " + test::shellQuote(p7s) + " --json");
    test::CliVerification got{r.status, nlohmann::json::parse(r.out, nullptr, false), r.err};
    test::expectVerdict(got, {"indeterminate",
                              {"Certificate chain is incomplete.", "Chain does not anchor to a trusted CA.",
                               "Issuer not found for: O=Korvessa Test,CN=Rules Signer",
                               "Issuer certificate not available for revocation check."},
                              {}});
    // The same file with the anchor given on purpose is valid.
    test::expectVerdict(m_cli.verify(m_content, m_trusted, p7s), {"valid", {kNoEndpoints}, {}});

    const test::CommandResult drivers = m_cli.run("drivers --json");
    ASSERT_EQ(drivers.status, 0) << drivers.err;
    EXPECT_EQ(drivers.out.find("libakisp11"), std::string::npos) << drivers.out;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(cwd / "home", ec))
        EXPECT_NE(entry.path().filename(), "libakisp11.so") << entry.path();
}

// ---- dates ---------------------------------------------------------------------

// RFC 5280 4.1.2.5: 99991231235959Z means "no well-defined expiration
// date". It lies beyond the clock's nanoseconds (2262) and must neither
// wrap into the past nor be shown as another date.
TEST_F(CertificateRules, NoExpiryDate_ValidAndShownAsWritten) {
    const EvpPkey key = test::generateKey("EC");
    test::IssueSpec spec = signerSpec(key.get());
    spec.notAfterText = "99991231235959Z";
    const fs::path p7s = sign("no-expiry", test::issueCertificate(spec), key.get());

    const test::CliVerification got = m_cli.verify(m_content, m_trusted, p7s);
    test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
    EXPECT_EQ(got.result["signerCertificate"].value("notAfter", ""),
              formatIsoOffset(utcDateTime(9999, 12, 31, 23, 59, 59)));
    EXPECT_TRUE(opensslAccepts(p7s));
}

// ---- chain rules (RFC 5280 6.1) ----------------------------------------------------

const std::string kIntermediateNoEndpoints =
    "Revocation not checked for the certificate at chain position 1: No CRL/OCSP endpoints in certificate.";
const std::string kUntrusted = "Chain does not anchor to a trusted CA.";

TEST_F(CertificateRules, ChainRules_VerdictsPerBrokenRule) {
    const EvpPkey interKey = test::generateKey("EC");
    const EvpPkey leafKey = test::generateKey("EC");
    const EvpPkey weakKey = test::generateKey("RSA", "1024");
    // A second trusted root that allows no intermediate below it.
    const EvpPkey strictKey = test::generateKey("EC");
    test::IssueSpec strictSpec;
    strictSpec.key = strictKey.get();
    strictSpec.commonName = "Rules Strict Root CA";
    strictSpec.basicConstraints = "critical,CA:TRUE,pathlen:0";
    strictSpec.keyUsage = "critical,keyCertSign,cRLSign";
    const Bytes strictRoot = test::issueCertificate(strictSpec);
    test::writeCertificatePem((m_trusted / "strict.crt").string(), strictRoot);

    auto intermediate = [&](const Bytes& issuer, EVP_PKEY* issuerKey, const std::function<void(test::IssueSpec&)>& change) {
        test::IssueSpec spec;
        spec.key = interKey.get();
        spec.commonName = "Rules Intermediate CA";
        spec.issuerKey = issuerKey;
        spec.issuerCertificate = &issuer;
        spec.basicConstraints = "critical,CA:TRUE";
        spec.keyUsage = "critical,keyCertSign,cRLSign";
        change(spec);
        return test::issueCertificate(spec);
    };
    auto leafUnder = [&](const Bytes& inter) {
        test::IssueSpec spec = signerSpec(leafKey.get());
        spec.issuerKey = interKey.get();
        spec.issuerCertificate = &inter;
        return test::issueCertificate(spec);
    };
    auto through = [&](const char* name, const Bytes& inter) { return sign(name, leafUnder(inter), leafKey.get(), {inter}); };
    auto direct = [&](const char* name, const std::function<void(test::IssueSpec&)>& change, EVP_PKEY* key) {
        test::IssueSpec spec = signerSpec(key);
        change(spec);
        return sign(name, test::issueCertificate(spec), key);
    };
    const auto same = [](test::IssueSpec&) {};

    const struct {
        const char* what;
        fs::path p7s;
        test::Verdict verdict;
        bool opensslAccepts;
    } cases[] = {
        {"signer, intermediate, trusted root", through("inter", intermediate(m_root, m_rootKey.get(), same)),
         {"valid", {kNoEndpoints, kIntermediateNoEndpoints}, {}}, true},
        {"root's pathLenConstraint 0 exceeded by an intermediate",
         through("pathlen", intermediate(strictRoot, strictKey.get(), same)),
         {"invalid",
          {kUntrusted, kNoEndpoints, kIntermediateNoEndpoints},
          {"Path length constraint of the certificate at chain position 2 is exceeded."}},
         false},
        {"intermediate expired before signing",
         through("expired-inter", intermediate(m_root, m_rootKey.get(),
                                               [](test::IssueSpec& s) {
                                                   s.notBeforeOffset = -10L * 24 * 3600;
                                                   s.notAfterOffset = -24 * 3600;
                                               })),
         {"invalid", {kNoEndpoints, kIntermediateNoEndpoints}, {"Certificate at chain position 1 is expired."}},
         false},
        {"intermediate not yet valid",
         through("future-inter",
                 intermediate(m_root, m_rootKey.get(), [](test::IssueSpec& s) { s.notBeforeOffset = 24 * 3600; })),
         {"invalid", {kNoEndpoints, kIntermediateNoEndpoints}, {"Certificate at chain position 1 is not yet valid."}},
         false},
        {"unknown critical extension in the intermediate",
         through("critical", intermediate(m_root, m_rootKey.get(),
                                          [](test::IssueSpec& s) {
                                              s.rawExtensions = {{"1.3.6.1.4.1.99999.1", true, Bytes{0x05, 0x00}}};
                                          })),
         {"indeterminate",
          {kUntrusted,
           "Unsupported critical extension 1.3.6.1.4.1.99999.1 in the certificate at chain position 1.",
           kNoEndpoints, kIntermediateNoEndpoints},
          {}},
         false},
        // The root's name displays as "O=Korvessa Test,CN=Rules Root CA"; so
        // does this one-RDN issuer name, whose O value holds a comma. The
        // root's key signs it, so only the names tell them apart.
        {"one-RDN issuer that displays like the root's two RDNs",
         direct("one-rdn",
                [](test::IssueSpec& s) {
                    s.issuerCertificate = nullptr;
                    s.issuerNameEntries = {{"O", "Korvessa Test,CN=Rules Root CA"}};
                },
                leafKey.get()),
         {"indeterminate",
          {"Certificate chain is incomplete.", kUntrusted, "Issuer not found for: O=Korvessa Test,CN=Rules Signer",
           "Issuer certificate not available for revocation check."},
          {}},
         false},
        {"signer's key usage only keyEncipherment",
         direct("key-usage", [](test::IssueSpec& s) { s.keyUsage = "critical,keyEncipherment"; }, leafKey.get()),
         {"invalid",
          {kUntrusted, kNoEndpoints},
          {"Signer certificate's key usage allows neither digitalSignature nor nonRepudiation."}},
         false},
        {"RSA key of 1024 bits", direct("rsa1024", same, weakKey.get()),
         {"indeterminate", {"Weak algorithm: RSA key of 1024 bits in the certificate at chain position 0.", kNoEndpoints},
          {}},
         true},
        {"certificate signed with SHA-1",
         direct("sha1", [](test::IssueSpec& s) { s.signatureDigest = EVP_sha1(); }, leafKey.get()),
         {"indeterminate",
          {"Weak algorithm: SHA-1 signature on the certificate at chain position 0.", kNoEndpoints},
          {}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(m_cli.verify(m_content, m_trusted, c.p7s), c.verdict);
        if (!c.opensslAccepts) {
            EXPECT_FALSE(opensslAccepts(c.p7s));
        }
    }
}

}  // namespace
}  // namespace korvessa
