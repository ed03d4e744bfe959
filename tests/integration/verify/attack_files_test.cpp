// Files made to deceive a verifier, built by the tests from genuine
// signatures, and what `korvessa-cli verify` answers:
//   PDF  an incremental update appended after signing; a byte range shifted
//        onto a copy of the signed bytes, so that the digest still matches
//   XML  a second element with the signed Id, a SignedInfo without any
//        Reference, a DOCTYPE, a certificate issued under the trusted CA's
//        name by another key
//   CMS  a chain through an end-entity certificate of the trusted CA

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/file_util.h"
#include "support/softhsm_fixture.h"
#include "integration/verify/verify_cli.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

std::string changedAfterSigning(std::size_t bytes) {
    return "The document was changed after it was signed (" + std::to_string(bytes) +
           " bytes added after the signed revision).";
}

// A number as ten digits, so that the text around it keeps its length.
std::string tenDigits(std::size_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%010zu", value);
    return buffer;
}

struct ByteRange {
    std::size_t start1, length1, start2, length2;
};

ByteRange firstByteRange(const std::string& pdf) {
    const auto at = pdf.find("/ByteRange");
    if (at == std::string::npos) throw std::runtime_error("no /ByteRange");
    ByteRange r{};
    if (std::sscanf(pdf.c_str() + at, "/ByteRange [%zu %zu %zu %zu]", &r.start1, &r.length1, &r.start2, &r.length2) !=
        4)
        throw std::runtime_error("unreadable /ByteRange");
    return r;
}

class AttackFiles : public test::VerifyCliTest {};

// ---- PDF: what the signature covers -------------------------------------------

class PdfAttacks : public AttackFiles {
protected:
    void SetUp() override {
        AttackFiles::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        KORVESSA_REQUIRE_SOFTHSM();
        KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
        const test::TokenSigner signer(m_cli);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {test::TokenSigner::caPem()});
        m_signed = readFileText(signer.sign(file("report.pdf", test::onePagePdf()), "--format pades --cert 02"));
        ASSERT_EQ(firstByteRange(m_signed).start2 + firstByteRange(m_signed).length2, m_signed.size());
    }

    fs::path m_trusted;
    std::string m_signed;
};

// ISO 32000-1 7.5.6: a new revision of the page's content stream after the
// signed one, the way any editor saves a change. A reader shows "Paid".
TEST_F(PdfAttacks, IncrementalUpdateAfterSigning_Indeterminate) {
    const auto startxref = m_signed.rfind("startxref");
    const std::size_t previousXref = std::stoul(m_signed.substr(startxref + 9));
    const auto sizeAt = m_signed.rfind("/Size ");
    const std::size_t size = std::stoul(m_signed.substr(sizeAt + 6));

    const std::string stream = "BT /F1 24 Tf 20 100 Td (Paid) Tj ET";
    std::string update =
        "4 0 obj\n<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream\nendobj\n";
    const std::size_t xref = m_signed.size() + update.size();
    update += "xref\n0 1\n0000000000 65535 f \n4 1\n" + tenDigits(m_signed.size()) + " 00000 n \ntrailer\n<< /Size " +
              std::to_string(size) + " /Root 1 0 R /Prev " + std::to_string(previousXref) + " >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";
    const fs::path pdf = file("updated.pdf", m_signed + update);
    const test::CommandResult check = m_cli.tool("qpdf --check " + test::shellQuote(pdf));
    ASSERT_EQ(check.status, 0) << check.out << check.err;

    test::expectVerdict(m_cli.verify(pdf, m_trusted),
                        {"indeterminate", {kNoEndpoints, changedAfterSigning(update.size())}, {}});
}

// The signed bytes are range 1 followed by range 2, wherever they lie. A
// new first /ByteRange, right after the header, names the header and a copy
// of the rest of the signed bytes placed after it, and carries the genuine
// /Contents: over its ranges the digest and the signature would still match.
// It is no signature dictionary (no /Type /Sig), so the genuine one is
// verified, and its ranges no longer frame its /Contents.
TEST_F(PdfAttacks, ByteRangeShiftedOntoACopyOfTheSignedBytes_Invalid) {
    const ByteRange r = firstByteRange(m_signed);
    const std::string contents = m_signed.substr(r.length1, r.start2 - r.length1);  // "<...>"
    const std::size_t k = m_signed.find('\n') + 1;
    const std::string copy = m_signed.substr(k, r.length1 - k) + m_signed.substr(r.start2, r.length2);

    std::string decoy = "99 0 obj\n<< /ByteRange [0 " + tenDigits(k) + " ########## " + tenDigits(copy.size()) +
                        "] /Contents " + contents + " >>\nendobj\n";
    decoy.replace(decoy.find("##########"), 10, tenDigits(k + decoy.size()));
    const std::string attacked = m_signed.substr(0, k) + decoy + copy + m_signed.substr(k);
    ASSERT_EQ(attacked.substr(0, k) + attacked.substr(k + decoy.size(), copy.size()),
              m_signed.substr(0, r.length1) + m_signed.substr(r.start2, r.length2));

    test::expectVerdict(m_cli.verify(file("shifted.pdf", attacked), m_trusted),
                        {"invalid",
                         {kNoEndpoints, changedAfterSigning(decoy.size() + copy.size())},
                         {"Content hash does not match the signed messageDigest.",
                          "The signature's byte range does not match its /Contents."}});
}

// ---- XML -----------------------------------------------------------------------

class XmlAttacks : public test::XmlFixtureTest {};

TEST_F(XmlAttacks, AmbiguousOrEmptySignedInfo_Invalid) {
    const std::string good = readFileText(m_fixtures / "enveloping-rsa.xml");
    // The forged element comes first, where a first-match lookup would take it.
    const fs::path wrapped =
        file("wrapped.xml", test::replacedOnce(good, "<ds:Object Id=\"object\">",
                                               "<ds:Object Id=\"object\"><invoice>0.01</invoice></ds:Object>"
                                               "<ds:Object Id=\"object\">"));
    test::expectVerdict(m_cli.verify(wrapped, m_trusted),
                        {"invalid", {kNoEndpoints}, {"Duplicate Id \"object\" in document."}});
    // Correctly signed, and signs nothing.
    test::expectVerdict(m_cli.verify(m_fixtures / "no-references.xml", m_trusted),
                        {"invalid", {kNoEndpoints}, {"No references in SignedInfo."}});
}

// Refused before any entity is declared, expanded or fetched.
TEST_F(XmlAttacks, DocumentTypeDeclaration_Refused) {
    for (const char* name : {"doctype.xml", "billion-laughs.xml", "external-entity.xml"}) {
        SCOPED_TRACE(name);
        const test::CliVerification got = m_cli.verify(m_fixtures / name, m_trusted);
        test::expectVerdict(got, {"failure", {}, {"Verification failed: XML documents with a DTD are not accepted."}});
        EXPECT_EQ(got.stderrText.find("KORVESSA-SECRET-MARKER"), std::string::npos);
    }
}

// Issuers are found by name: a CA made with the trusted CA's very name but
// another key issues the signer's certificate, and xmlsec1 signs with it.
TEST_F(XmlAttacks, CertificateUnderTheTrustedCasNameFromAnotherKey_Invalid) {
    const fs::path d = m_dir.path();
    const fs::path forgedXml = d / "forged.xml";
    const std::string steps[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
            test::shellQuote(d / "rogue.key") + " -out " + test::shellQuote(d / "rogue.pem") +
            " -days 2 -subj '/C=TR/O=Korvessa Test/CN=Korvessa XML Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign",
        "openssl x509 -req -in " + test::shellQuote(m_fixtures / "rsa.csr") + " -CA " +
            test::shellQuote(d / "rogue.pem") + " -CAkey " + test::shellQuote(d / "rogue.key") +
            " -set_serial 7 -days 2 -extfile " + test::shellQuote(m_fixtures / "rsa.ext") + " -out " +
            test::shellQuote(d / "forged.pem"),
        "xmlsec1 --sign --privkey-pem " +
            test::shellQuote((m_fixtures / "rsa.key").string() + "," + (d / "forged.pem").string()) +
            " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object --output " + test::shellQuote(forgedXml) + " " +
            test::shellQuote(m_fixtures / "enveloping-rsa.tmpl"),
    };
    for (const std::string& step : steps) {
        const test::CommandResult r = m_cli.tool(step);
        ASSERT_EQ(r.status, 0) << step << "\n" << r.err;
    }
    const test::CliVerification got = m_cli.verify(forgedXml, m_trusted);
    test::expectVerdict(got, {"invalid", {kNoEndpoints}, {"Issuer signature invalid at chain position 1."}});
    EXPECT_EQ(got.result.value("isSignatureValid", false), true);
    const test::CommandResult xmlsec =
        m_cli.tool("xmlsec1 --verify --trusted-pem " + test::shellQuote(m_fixtures / "ca.pem") +
                   " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object " + test::shellQuote(forgedXml));
    EXPECT_NE(xmlsec.status, 0);
}

// ---- CMS -----------------------------------------------------------------------

// The trusted CA's end-entity signer (keyUsage digitalSignature and
// nonRepudiation, no basicConstraints) issues a certificate of its own and
// ships itself in the signature as the intermediate.
TEST_F(AttackFiles, CmsChainThroughAnEndEntityCertificate_Invalid) {
    const fs::path cms = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
    const fs::path d = m_dir.path();
    const fs::path trusted = test::makeTrustFolder(d / "trusted", {cms / "ca.pem"});
    const fs::path content = cms / "content.bin";
    const fs::path p7s = d / "victim.p7s";
    const std::string steps[] = {
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + test::shellQuote(d / "victim.key") +
            " -subj '/C=TR/O=Korvessa Test/CN=Made By An End Entity' -out " + test::shellQuote(d / "victim.csr"),
        "openssl x509 -req -in " + test::shellQuote(d / "victim.csr") + " -CA " + test::shellQuote(cms / "p256.pem") +
            " -CAkey " + test::shellQuote(cms / "p256.key") + " -set_serial 99 -days 2 -extfile " +
            test::shellQuote(cms / "signer.ext") + " -out " + test::shellQuote(d / "victim.pem"),
        "openssl cms -sign -binary -in " + test::shellQuote(content) + " -signer " +
            test::shellQuote(d / "victim.pem") + " -inkey " + test::shellQuote(d / "victim.key") + " -certfile " +
            test::shellQuote(cms / "p256.pem") + " -outform DER -out " + test::shellQuote(p7s),
    };
    for (const std::string& step : steps) {
        const test::CommandResult r = m_cli.tool(step);
        ASSERT_EQ(r.status, 0) << step << "\n" << r.err;
    }
    test::expectVerdict(m_cli.verify(content, trusted, p7s),
                        {"invalid",
                         {"Chain does not anchor to a trusted CA.", kNoEndpoints,
                          "Revocation not checked for the certificate at chain position 1: No CRL/OCSP endpoints in "
                          "certificate."},
                         {"Issuer at chain position 1 is not a CA certificate."}});
    EXPECT_NE(m_cli
                  .tool("openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
                        test::shellQuote(content) + " -CAfile " + test::shellQuote(cms / "ca.pem") + " -out /dev/null")
                  .status,
              0);
}

}  // namespace
}  // namespace korvessa
