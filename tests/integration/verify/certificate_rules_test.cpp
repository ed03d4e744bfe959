// Where trust comes from and what the certificates of a chain must hold,
// through `korvessa-cli verify`: detached CMS signatures made by `openssl cms
// -sign` with certificates the test issues (test_pki_builder.h), each
// verdict beside what `openssl cms -verify` says where it has a view.
//   assets   a ./assets folder beside the document plants neither a trust
//            anchor nor a PKCS#11 driver
//   dates    a "no expiry" notAfter of 9999-12-31 is read as written

#include <gtest/gtest.h>

#include <filesystem>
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

    test::EvpPkey m_rootKey;
    Bytes m_root;
    fs::path m_trusted, m_content;
};

// ---- assets --------------------------------------------------------------------

// The working directory is the user's: a certificate planted in
// ./assets/certs beside the document must not anchor anything, and a module
// in ./assets/drivers must not be unpacked and listed as a driver.
TEST_F(CertificateRules, AssetsPlantedInTheWorkingDirectory_AreIgnored) {
    const test::EvpPkey key = test::generateKey("EC");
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
    const test::EvpPkey key = test::generateKey("EC");
    test::IssueSpec spec = signerSpec(key.get());
    spec.notAfterText = "99991231235959Z";
    const fs::path p7s = sign("no-expiry", test::issueCertificate(spec), key.get());

    const test::CliVerification got = m_cli.verify(m_content, m_trusted, p7s);
    test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
    EXPECT_EQ(got.result["signerCertificate"].value("notAfter", ""),
              formatIsoLocal(utcDateTime(9999, 12, 31, 23, 59, 59)));
    EXPECT_TRUE(opensslAccepts(p7s));
}

}  // namespace
}  // namespace korvessa
