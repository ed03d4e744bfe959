// What `korvessa-cli sign` writes with SoftHSM2 keys, verified by
// `korvessa-cli verify` with the token's CA as the one trust anchor: CAdES,
// PAdES and XAdES at levels B and T (a local RFC 3161 authority stamps the
// signatures at T, and its timestamps are validated too).
// PAdES is made in both forms, adbe.pkcs7.detached and the ETSI baseline
// profile (ETSI.CAdES.detached, no signing time in the CMS).
// The independent validators accept the same files; a signed attribute
// changed after signing (the CMS signing time, the XAdES SigningTime) makes
// them invalid for both.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/time_format.h"
#include "support/loopback_servers.h"
#include "support/softhsm_fixture.h"
#include "integration/verify/verify_cli.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

const char* const kDocumentXml = "<invoice total=\"12.50\">Çay &amp; şeker</invoice>\n";
const char* const kDocumentText = "Sözleşme: 12 ay, aylık 1.250,00 TL.\n";

class OwnSignatures : public ::testing::Test {
protected:
    void SetUp() override {
        KORVESSA_REQUIRE_SOFTHSM();
        KORVESSA_REQUIRE_TOOL("openssl", "openssl");
        m_signer = std::make_unique<test::TokenSigner>(m_cli);
        // The local timestamp authority's CA beside the token's: a timestamp
        // is validated like the signature it stands on.
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted",
                                          {test::TokenSigner::caPem(), test::netPki().file("tsa-ca.pem")});
        fs::create_directories(docs());
    }

    fs::path docs() const { return m_dir.path() / "docs"; }

    fs::path document(const std::string& format) const {
        const fs::path path = docs() / (format == "xades"   ? "invoice.xml"
                                        : format == "pades" ? "report.pdf"
                                                            : "contract.txt");
        writeFileText(path, format == "xades" ? kDocumentXml : format == "pades" ? test::onePagePdf() : kDocumentText);
        return path;
    }

    bool opensslAccepts(const fs::path& p7s, const fs::path& content) const {
        return m_cli
                   .tool("openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
                         test::shellQuote(content) + " -CAfile " + test::shellQuote(test::TokenSigner::caPem()) +
                         " -out /dev/null")
                   .status == 0;
    }

    bool xmlsecAccepts(const fs::path& xml) const {
        return m_cli
                   .tool("xmlsec1 --verify --trusted-pem " + test::shellQuote(test::TokenSigner::caPem()) +
                         " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + test::shellQuote(xml))
                   .status == 0;
    }

    // pdfsig with nothing but the CA in its NSS database, reading the
    // SubFilter it is given; qpdf's structure check; and MuPDF's digest
    // check (mutool takes no trust anchors, so its certificate verdict is
    // not asked for).
    bool pdfsigAccepts(const fs::path& pdf, const std::string& subFilter) {
        const fs::path nss = m_dir.path() / "nss";
        if (!fs::exists(nss)) {
            fs::create_directory(nss);
            for (const std::string& step : {"certutil -N -d sql:" + test::shellQuote(nss) + " --empty-password",
                                            "certutil -A -d sql:" + test::shellQuote(nss) + " -n ca -t CT,C,C -i " +
                                                test::shellQuote(test::TokenSigner::caPem())}) {
                const test::CommandResult r = m_cli.tool(step);
                if (r.status != 0) throw std::runtime_error(step + " failed: " + r.err);
            }
        }
        const test::CommandResult r =
            m_cli.tool("pdfsig -nssdir sql:" + test::shellQuote(nss) + " " + test::shellQuote(pdf));
        for (const std::string& line : {std::string("Signature Validation: Signature is Valid."),
                                        std::string("Certificate Validation: Certificate is Trusted."),
                                        std::string("Total document signed"), "Signature Type: " + subFilter})
            if (r.out.find(line) == std::string::npos) return false;
        const test::CommandResult mupdf = m_cli.tool("mutool sign -v " + test::shellQuote(pdf));
        return r.status == 0 && m_cli.tool("qpdf --check " + test::shellQuote(pdf)).status == 0 &&
               mupdf.out.find("The document is unchanged since signing.") != std::string::npos;
    }

    test::TempDir m_dir;
    test::VerifyCli m_cli{m_dir.path()};
    std::unique_ptr<test::TokenSigner> m_signer;
    fs::path m_trusted;
};

TEST_F(OwnSignatures, EveryFormatAndLevel_ValidAgainstTheTokenCa) {
    KORVESSA_REQUIRE_TOOL("xmlsec1", "xmlsec1");
    KORVESSA_REQUIRE_TOOL("pdfsig", "poppler-utils");
    KORVESSA_REQUIRE_TOOL("certutil", "libnss3-tools");
    KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
    KORVESSA_REQUIRE_TOOL("mutool", "mupdf-tools");
    const struct {
        const char* format;
        const char* certificate;  // 01 RSA, 02 EC
        const char* level;
        const char* hash;
        const char* signer;
        const char* padesProfile = nullptr;
    } cases[] = {
        {"cades", "01", "B", "sha256", "Ayşe Yılmaz RSA"},
        {"cades", "02", "T", "sha384", "Ayşe Yılmaz EC"},
        {"pades", "02", "B", "sha256", "Ayşe Yılmaz EC"},
        {"pades", "01", "T", "sha512", "Ayşe Yılmaz RSA"},
        {"pades", "01", "B", "sha256", "Ayşe Yılmaz RSA", "baseline"},
        {"pades", "02", "T", "sha384", "Ayşe Yılmaz EC", "baseline"},
        {"xades", "01", "B", "sha256", "Ayşe Yılmaz RSA"},
        {"xades", "02", "T", "sha384", "Ayşe Yılmaz EC"},
    };
    test::LocalTsa tsa(test::TsaBehaviour::grant);
    for (const auto& c : cases) {
        const std::string format = c.format;
        const bool baseline = c.padesProfile != nullptr;
        SCOPED_TRACE(format + " " + c.level + " " + c.certificate + " " + c.hash + (baseline ? " baseline" : ""));
        const fs::path original = document(format);
        const fs::path output = m_signer->sign(
            original, "--format " + format + " --cert " + c.certificate + " --level " + c.level + " --hash " + c.hash +
                          " --tsa " + test::shellQuote(tsa.url()) +
                          (baseline ? std::string(" --pades-profile ") + c.padesProfile : std::string()));
        const bool timestamped = std::string(c.level) == "T";

        // CAdES: the .p7s beside its content, found by the name.
        const test::CliVerification got = m_cli.verify(output, m_trusted);
        test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
        EXPECT_EQ(got.result.value("message", ""), "Signature is valid (signer: " + std::string(c.signer) + ").");
        EXPECT_EQ(got.result.value("isTimestamped", !timestamped), timestamped);
        EXPECT_EQ(got.result["timestampTime"].is_string(), timestamped);
        EXPECT_EQ(got.result["timestampAuthority"].is_string() ? got.result.value("timestampAuthority", "") : "",
                  timestamped ? "tsa" : "");
        EXPECT_EQ(got.result.value("isSignatureValid", false), true);
        EXPECT_EQ(got.result.value("isCertificateTrusted", false), true);
        // The baseline profile keeps the time out of the CMS: it is read
        // from /M, to the second.
        const auto signingTime = parseIsoDateTime(got.result.value("signingTime", ""));
        ASSERT_TRUE(signingTime.has_value()) << got.result.dump();
        EXPECT_LT(std::chrono::abs(now() - *signingTime), std::chrono::minutes(10));
        EXPECT_EQ(got.result["chain"].value("trustAnchor", ""), "Korvessa Test CA");

        const bool accepted = format == "cades"   ? opensslAccepts(output, original)
                              : format == "pades" ? pdfsigAccepts(output, baseline ? "ETSI.CAdES.detached"
                                                                                   : "adbe.pkcs7.detached")
                                                  : xmlsecAccepts(output);
        EXPECT_TRUE(accepted) << "the independent validator rejects " << output;
    }
}

// The signing time is a signed attribute in both: one digit of it changed.
TEST_F(OwnSignatures, SigningTimeChangedAfterSigning_Invalid) {
    KORVESSA_REQUIRE_TOOL("xmlsec1", "xmlsec1");

    const fs::path content = document("cades");
    const fs::path p7s = m_signer->sign(content, "--format cades --cert 02");
    // id-signingTime (RFC 5652 11.3) with its UTCTime YYMMDDhhmmssZ: the
    // last digit of the seconds.
    const std::string signingTimeOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x05\x31\x0f\x17\x0d", 15);
    std::string cms = readFileText(p7s);
    const auto at = cms.find(signingTimeOid);
    ASSERT_NE(at, std::string::npos);
    cms[at + signingTimeOid.size() + 11] ^= 1;
    writeFileText(p7s, cms);
    test::expectVerdict(m_cli.verify(p7s, m_trusted),
                        {"invalid", {kNoEndpoints}, {"Signature did not verify against the signer's public key."}});
    EXPECT_FALSE(opensslAccepts(p7s, content));

    const fs::path xml = m_signer->sign(document("xades"), "--format xades --cert 01");
    std::string text = readFileText(xml);
    const auto uriAt = text.find("URI=\"", text.find("#SignedProperties\"")) + 5;
    const std::string uri = text.substr(uriAt, text.find('"', uriAt) - uriAt);
    const auto timeAt = text.find("</xades:SigningTime>");
    ASSERT_NE(timeAt, std::string::npos);
    text[timeAt - 2] ^= 1;  // a digit of the fraction before the "Z"
    writeFileText(xml, text);
    test::expectVerdict(m_cli.verify(xml, m_trusted),
                        {"invalid", {kNoEndpoints}, {"Reference(" + uri + "): digest mismatch."}});
    EXPECT_FALSE(xmlsecAccepts(xml));
}

}  // namespace
}  // namespace korvessa
