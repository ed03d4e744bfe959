// What `korvessa-cli verify` reads and how it picks the format:
//   format  a detached signature decides it, whatever the document is (the
//           README's `verify report.pdf --signature report.pdf.p7s`);
//           --format is honoured as given
//   files   FIFOs, devices and folders are refused before anything opens
//           them; a signature file over 64 MiB and an XML signature file over
//           1 GiB are refused before they are read
//   XML     a detached XML signature (xmlsec1) whose relative reference names
//           the document given on the command line, and no other file; XML
//           made to cost quadratic or repeated work (attributes, namespace
//           declarations, references) refused or cut short

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/file_util.h"
#include "integration/verify/verify_cli.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

class VerifyInputs : public test::VerifyCliTest {
protected:
    void SetUp() override {
        VerifyCliTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_cms = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_cms / "ca.pem"});
    }

    // verify ARGUMENTS --trusted DIR --json, with the verdict read as
    // VerifyCli::verify reads it. A run that hangs is cut after 20 s and
    // fails the expectation on its exit status.
    test::CliVerification verify(const std::string& arguments) const {
        // The env word goes before the tool: `env VARS timeout 20 korvessa-cli`.
        const test::CommandResult r =
            m_cli.run("verify " + arguments + " --trusted " + test::shellQuote(m_trusted) + " --json", "timeout 20");
        return test::cliVerification(r);
    }

    fs::path m_cms, m_trusted;
};

TEST_F(VerifyInputs, TheSignatureFileDecidesTheFormat) {
    // The content of a CAdES signature named like a PDF, as the README's
    // example has it.
    const fs::path pdf = m_dir.path() / "report.pdf";
    const fs::path p7s = m_dir.path() / "report.pdf.p7s";
    fs::copy_file(m_cms / "content.bin", pdf);
    fs::copy_file(m_cms / "rsa-sha256.p7s", p7s);
    const std::string usage = " (see 'korvessa-cli help verify')";
    const struct {
        std::string arguments;
        test::Verdict want;
    } cases[] = {
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s), {"valid", {kNoEndpoints}, {}}},
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s) + " --format cades",
         {"valid", {kNoEndpoints}, {}}},
        {"--format=CAdES --signature " + test::shellQuote(p7s) + " " + test::shellQuote(pdf),
         {"valid", {kNoEndpoints}, {}}},
        // The content found beside the signature.
        {test::shellQuote(p7s), {"valid", {kNoEndpoints}, {}}},
        // --format is taken as given, not second-guessed from the names.
        {test::shellQuote(pdf) + " --format cades",
         {"failure", {}, {"CAdES verification requires a detached signature (.p7s) file."}}},
        {test::shellQuote(pdf) + " --signature " + test::shellQuote(p7s) + " --format pades",
         {"failure", {}, {"--format pades takes no --signature: a PDF carries its signature inside" + usage}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        test::expectVerdict(verify(c.arguments), c.want);
    }
}

TEST_F(VerifyInputs, FifosDevicesFoldersAndOversizedFilesAreRefusedAtOnce) {
    const fs::path d = m_dir.path();
    const fs::path content = m_cms / "content.bin";
    ASSERT_EQ(::mkfifo((d / "fifo.p7s").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((d / "fifo.pdf").c_str(), 0600), 0);
    fs::create_directory(d / "folder.pdf");
    // Sparse: their length is all that is looked at.
    for (const auto& [name, length] : {std::pair<std::string, std::uintmax_t>{"big.p7s", (64u << 20) + 1},
                                       {"big-detached.xml", (64u << 20) + 1},
                                       {"big.xml", (std::uintmax_t{1} << 30) + 1}}) {
        writeFileText(d / name, "<");
        fs::resize_file(d / name, length);
    }
    const std::string failed = "Verification failed: ";
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "fifo.p7s"),
         "Not a regular file: " + (d / "fifo.p7s").string()},
        {test::shellQuote(d / "fifo.pdf"), "Not a regular file: " + (d / "fifo.pdf").string()},
        {test::shellQuote(d / "fifo.pdf") + " --signature " + test::shellQuote(m_cms / "rsa-sha256.p7s"),
         "Not a regular file: " + (d / "fifo.pdf").string()},
        {test::shellQuote(content) + " --signature /dev/zero", "Not a regular file: /dev/zero"},
        {test::shellQuote(d / "folder.pdf"), "Not a regular file: " + (d / "folder.pdf").string()},
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "big.p7s"),
         "Signature file too large: " + (d / "big.p7s").string() + " (the limit is 64 MiB)."},
        {test::shellQuote(content) + " --signature " + test::shellQuote(d / "big-detached.xml"),
         "Signature file too large: " + (d / "big-detached.xml").string() + " (the limit is 64 MiB)."},
        {test::shellQuote(d / "big.xml"),
         "XML signature file too large: " + (d / "big.xml").string() + " (the limit is 1 GiB)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        test::expectVerdict(verify(c.arguments), {"failure", {}, {failed + c.error}});
    }
}

// xmlsec1 signs report.pdf by a relative reference, as a detached signature
// beside it; the document given to `verify` is what the reference names.
class DetachedXml : public test::XmlFixtureTest {
protected:
    void SetUp() override {
        XmlFixtureTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_signed = m_dir.path() / "signed";
        fs::create_directory(m_signed);
        writeFileText(m_signed / "report.pdf", "%PDF-1.7 the signed report\n");
        writeFileText(m_signed / "report.tmpl",
                      "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
                      "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                      "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                      "<ds:Reference URI=\"report.pdf\"><ds:DigestMethod "
                      "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue/></ds:Reference>"
                      "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/>"
                      "</ds:X509Data></ds:KeyInfo></ds:Signature>");
        const test::CommandResult r = m_cli.tool(
            "cd " + test::shellQuote(m_signed) + " && xmlsec1 --sign --privkey-pem " +
            test::shellQuote((m_fixtures / "rsa.key").string() + "," + (m_fixtures / "rsa.pem").string()) +
            " --output report.xml report.tmpl");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    fs::path m_signed;
};

TEST_F(DetachedXml, TheRelativeReferenceNamesTheGivenDocumentOnly) {
    const fs::path signature = m_signed / "report.xml";
    const test::CommandResult xmlsec =
        m_cli.tool("cd " + test::shellQuote(m_signed) + " && xmlsec1 --verify --trusted-pem " +
                   test::shellQuote(m_fixtures / "ca.pem") + " report.xml");
    EXPECT_EQ(xmlsec.status, 0) << xmlsec.err;

    const fs::path elsewhere = m_dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path renamed = elsewhere / "report (1).pdf";
    fs::copy_file(m_signed / "report.pdf", renamed);
    // Named like the signed document, other bytes: the signed one beside the
    // signature is never read in its place.
    const fs::path changed = elsewhere / "report.pdf";
    writeFileText(changed, "%PDF-1.7 the changed report\n");
    const std::string notProvided = "Reference(report.pdf): external content not provided.";
    const std::string mismatch = "Reference(report.pdf): digest mismatch.";
    const struct {
        const char* what;
        fs::path document;
        std::optional<fs::path> signature;
        test::Verdict want;
    } cases[] = {
        {"the signed document", m_signed / "report.pdf", signature, {"valid", {kNoEndpoints}, {}}},
        {"renamed", renamed, signature, {"valid", {kNoEndpoints}, {}}},
        {"changed", changed, signature, {"invalid", {kNoEndpoints}, {mismatch}}},
        // The signature alone: the document beside it is not looked for.
        {"no document given", signature, std::nullopt, {"indeterminate", {notProvided, kNoEndpoints}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(m_cli.verify(c.document, m_trusted, c.signature), c.want);
    }
}

// A ds:Signature with `references` to "#e0", "#e1", ... and no key.
std::string hostileSignature(std::size_t references, const std::string& uriBase = "#e") {
    std::string refs;
    for (std::size_t i = 0; i < references; ++i)
        refs += "<ds:Reference URI=\"" + uriBase + (uriBase == "#e" ? std::to_string(i) : "") +
                "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
                "<ds:DigestValue>AA==</ds:DigestValue></ds:Reference>";
    return "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo><ds:CanonicalizationMethod "
           "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
           "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" +
           refs + "</ds:SignedInfo><ds:SignatureValue>AA==</ds:SignatureValue></ds:Signature>";
}

std::string attributes(std::size_t n, const std::string& prefix) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += " " + prefix + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    return out;
}

// Refused before libxml2's duplicate checks or the canonicalizer see them.
TEST_F(VerifyInputs, XmlThatCostsQuadraticWork_Refused) {
    std::string manyScopes;
    for (int i = 0; i < 20; ++i) manyScopes += "<s" + attributes(52, "xmlns:p" + std::to_string(i) + "x") + ">";
    for (int i = 19; i >= 0; --i) manyScopes += "</s>";
    const std::string failed = "Verification failed: ";
    const struct {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"257 attributes", "<root" + attributes(257, "a") + ">" + hostileSignature(1) + "</root>",
         "An element has more than 256 attributes."},
        // Attribute values may hold anything, "=" and ">" included.
        {"quoted = and > do not count", "<root" + attributes(200, "a") + " q=\"=>=>\" r='==>'>" + hostileSignature(65) +
                                             "</root>",
         "XadesVerifyException: Too many references in one document (more than 64)."},
        {"65 namespace declarations", "<root" + attributes(65, "xmlns:p") + ">" + hostileSignature(1) + "</root>",
         "An element has more than 64 namespace declarations."},
        {"1040 namespace declarations in scope", "<root>" + manyScopes + hostileSignature(1) + "</root>",
         "The document has more than 1024 namespace declarations."},
        {"65 references", "<root>" + hostileSignature(65) + "</root>",
         "XadesVerifyException: Too many references in one document (more than 64)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(verify(test::shellQuote(file("hostile.xml", c.xml))), {"failure", {}, {failed + c.error}});
    }
}

// Every reference may name the whole document: canonical XML beyond four
// times its length is not produced, and the references past it fail.
TEST_F(VerifyInputs, ReferencesNamingTheDocumentOverAndOver_CutShort) {
    std::string body;
    // Large enough for the fixed slack of 1 MiB to buy no fifth pass.
    for (int i = 0; i < 20000; ++i) body += "<e a=\"1\">" + std::string(60, 'x') + "</e>";
    const std::string xml = "<root><w Id=\"w\">" + body + hostileSignature(64, "#w") + "</w></root>";
    const test::CliVerification got = verify(test::shellQuote(file("repeated.xml", xml)));
    EXPECT_EQ(got.exitCode, 1);
    const auto errors = got.result.value("errors", std::vector<std::string>{});
    const std::string cut = "Reference(#w): the references name more than four times the document.";
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Reference(#w): digest mismatch."), 4);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), cut), 60);
}

}  // namespace
}  // namespace korvessa
