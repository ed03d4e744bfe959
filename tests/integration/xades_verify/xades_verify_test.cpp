// The XAdES verifier on real files: our own signatures from XadesBuilder,
// signatures made by xmlsec1 from templates (enveloping by Id, default
// namespace, exclusive C14N with a PrefixList, enveloped over URI ""),
// tampered copies of each, and hostile XML. xmlsec1 is the independent
// judge: it must agree with every verdict on the untampered files.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/xml/xades_builder.h"
#include "core/xml/xades_verifier.h"
#include "core/xml/xml_document.h"
#include "support/openssl_test_pki.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

namespace fs = std::filesystem;

using test::onCi;
using test::toolAvailable;
// Runs the verifier on fixture files that an external script creates once per suite in a temporary
// directory, and on signatures built in the test, comparing each verdict with xmlsec1's.
// SetUpTestSuite builds the fixtures only when both openssl and xmlsec1 are present, and keeps any
// script failure in s_setupError instead of failing there. SetUp then skips or fails each test
// before a fixture path is touched. Shell commands go through run, which sends all output to a log
// file and reads it back. Tampered variants are plain text substitutions on the fixture bytes.
#define REQUIRE_TOOL KORVESSA_REQUIRE_TOOL

std::string quote(const fs::path& p) { return test::shellQuote(p); }

// Reads the whole file as raw bytes, so CR LF and binary content come back unchanged; a file that
// cannot be opened throws instead of reading as empty.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates any earlier file at the same path; the stream is checked after writing, so a failed
// open or write throws.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

struct ToolRun {
    int status;
    std::string output;
};

// std::system returns a wait status, not an exit code: WIFEXITED and WEXITSTATUS unpack it, and a
// child ended by a signal reports -1. Both stdout and stderr go to the log, so output is the
// tool's full message text.
ToolRun run(const std::string& command, const fs::path& log) {
    const int raw = std::system((command + " >" + quote(log) + " 2>&1").c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(log)};
}

// `from` must occur in `text`; its first occurrence becomes `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in the document: " + from);
    return text.replace(at, from.size(), to);
}

// Works with any namespace prefix because it finds the end of the opening tag: adding the 16
// characters of "X509Certificate>" lands on the first base64 character, and the next "</" ends the
// element body, which is replaced by the new certificate's base64.
std::string withCertificate(const std::string& xml, const Bytes& der) {
    const auto open = xml.find("X509Certificate>") + 16;
    const auto close = xml.find("</", open);
    return std::string(xml).replace(open, close - open, base64Encode(der));
}

// A blank before the SignatureMethod element: a text node inside SignedInfo
// that canonicalization keeps, so the signed octets change and nothing else.
std::string withChangedSignedInfo(const std::string& xml) {
    const auto method = xml.find("SignatureMethod Algorithm");
    // rfind finds the '<' that opens the SignatureMethod tag whatever its prefix, so the blank
    // goes just before that tag.
    return std::string(xml).insert(xml.rfind('<', method), " ");
}

class XadesVerifyIntegrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning early leaves s_dir null and s_setupError empty; SetUp's REQUIRE_TOOL checks
        // must run before anything calls fixtures() or work(), which dereference s_dir.
        if (!toolAvailable("openssl") || !toolAvailable("xmlsec1")) return;  // each test skips or fails itself
        s_dir = std::make_unique<test::TempDir>();
        // The script gets the fixtures directory as its one argument and writes its log beside it
        // in the same temporary directory.
        const ToolRun made = run("sh " + quote(KORVESSA_XADES_FIXTURE_SCRIPT) + " " + quote(fixtures()),
                                 s_dir->path() / "make_fixtures.log");
        if (made.status != 0) s_setupError = "make_fixtures.sh failed: " + made.output;
    }
    // Runs once after the last test of the suite and destroys the TempDir together with every
    // fixture and work file.
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override {
        REQUIRE_TOOL("openssl", "openssl");
        REQUIRE_TOOL("xmlsec1", "xmlsec1");
        ASSERT_TRUE(s_setupError.empty()) << s_setupError;
    }

    static fs::path fixtures() { return s_dir->path() / "fixtures"; }
    static fs::path work() { return s_dir->path(); }
    static Bytes der(const std::string& name) {
        const std::string text = readText(fixtures() / (name + ".der"));
        return Bytes(text.begin(), text.end());
    }

    // The --id-attr options register Id as an ID attribute on ds:Object and on XAdES
    // SignedProperties, so that "#object" and SignedProperties references resolve. Only exit
    // status 0 counts as acceptance, and the log is overwritten on each call.
    static bool xmlsecAccepts(const fs::path& xml) {
        return run("xmlsec1 --verify --trusted-pem " + quote(fixtures() / "ca.pem") +
                       " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object"
                       " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " +
                       quote(xml),
                   work() / "xmlsec.log")
                   .status == 0;
    }

    // Ours from the text and from the file, which must agree.
    static XadesVerifyResult verifyBoth(const std::string& xml, const fs::path& path) {
        // The file is written first so that verifyFile reads exactly the bytes passed to verify.
        // EXPECT rather than ASSERT lets the caller still check the text result when the two
        // disagree.
        writeText(path, xml);
        const XadesVerifyResult fromText = XadesVerifier::verify(xml);
        const XadesVerifyResult fromFile = XadesVerifier::verifyFile(path);
        EXPECT_EQ(fromText.referencesValid, fromFile.referencesValid);
        EXPECT_EQ(fromText.signatureValid, fromFile.signatureValid);
        EXPECT_EQ(fromText.errors, fromFile.errors);
        return fromText;
    }

    static std::unique_ptr<test::TempDir> s_dir;
    static std::string s_setupError;
};
std::unique_ptr<test::TempDir> XadesVerifyIntegrationTest::s_dir;
std::string XadesVerifyIntegrationTest::s_setupError;

TEST_F(XadesVerifyIntegrationTest, OwnSignatures_VerifyHereAndInXmlsec1) {
    const struct {
        const char* signer;
        HashAlgorithm hash;
    } cases[] = {{"rsa", HashAlgorithm::sha256}, {"rsa", HashAlgorithm::sha512}, {"ec", HashAlgorithm::sha256},
                 {"ec", HashAlgorithm::sha384}};
    // The explicit length keeps the embedded NUL and the bytes after it, which the const char*
    // constructor would cut off at the NUL, so the content covers binary bytes, XML-special
    // characters and CR LF.
    const Bytes content = toBytes(std::string("%PDF-1.7\r\n\0\xff binary & <markup>\r\n", 30));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signer) + " " + std::string(algorithmName(c.hash)));
        const EvpPkey key = test::loadPrivateKeyPem(fixtures() / (std::string(c.signer) + ".key"));
        const Bytes certificate = der(c.signer);
        const XadesPrepared prepared =
            XadesBuilder::prepare(content, c.hash, "application/pdf", certificate, now());
        const std::string xml =
            XadesBuilder::assemble(prepared, test::signLikeToken(key.get(), c.hash, prepared.digestToSign));

        // One path is shared by all cases; writeText truncates it each time.
        const fs::path path = work() / "own.xml";
        const XadesVerifyResult r = verifyBoth(xml, path);
        // gtest evaluates the streamed message only when the check fails, so errors.front() is
        // reached only when the references are invalid.
        EXPECT_TRUE(r.referencesValid) << r.errors.front();
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(r.certificate, certificate);
        EXPECT_TRUE(r.signingTime.has_value());
        EXPECT_TRUE(xmlsecAccepts(path));

        // Assumes the content is embedded in the XML as base64; its first eight characters (six
        // content bytes) are swapped for other base64 text, and replaced throws if they are not
        // found.
        const XadesVerifyResult changed = verifyBoth(replaced(xml, base64Encode(content).substr(0, 8), "JVBERi0y"),
                                                     work() / "own-changed.xml");
        EXPECT_FALSE(changed.referencesValid);
        EXPECT_FALSE(xmlsecAccepts(work() / "own-changed.xml"));
    }
}

// One fixture signed by xmlsec1 from a template, with the text edits that tamper with it.
struct Foreign {
    const char* file;
    const char* signer;
    const char* uri;            // of the one reference
    const char* contentFrom;    // a piece of signed content ...
    const char* contentTo;      // ... and one changed byte of it
    const char* injectBefore;   // where to put an element named Signature after signing
};

// The enveloped fixture's reference has URI "" (the whole document), so its mismatch error reads
// "Reference(): digest mismatch.".
const Foreign kForeign[] = {
    {"enveloping-rsa", "rsa", "#object", "12.50", "12.51", "</invoice>"},
    {"enveloping-ec", "ec", "#object", "Jerry", "Jerrx", "</invoice>"},
    {"default-namespace", "rsa", "#object", "inherits", "inherit5", "</Content>"},
    {"exclusive", "rsa", "#object", "x:thing", "x:thinG", "</item>"},
    {"enveloped", "ec", "", "100.00", "900.00", "</payment>"},
};

TEST_F(XadesVerifyIntegrationTest, ForeignSignatures_VerifyAsXmlsec1Does) {
    for (const Foreign& f : kForeign) {
        SCOPED_TRACE(f.file);
        const fs::path path = fixtures() / (std::string(f.file) + ".xml");
        // ASSERT stops the test at the first fixture xmlsec1 rejects, because agreement with
        // xmlsec1 is the premise of the checks that follow.
        ASSERT_TRUE(xmlsecAccepts(path));
        const XadesVerifyResult r = verifyBoth(readText(path), work() / "copy.xml");
        EXPECT_TRUE(r.referencesValid) << r.errors.front();
        EXPECT_TRUE(r.signatureValid);
        EXPECT_EQ(r.certificate, der(f.signer));
    }
}

TEST_F(XadesVerifyIntegrationTest, ForeignSignatures_TamperedCopiesFailHereAndInXmlsec1) {
    for (const Foreign& f : kForeign) {
        const std::string good = readText(fixtures() / (std::string(f.file) + ".xml"));
        // For example, with "#object" this is "Reference(#object): digest mismatch.", the only
        // error expected whenever the references are invalid.
        const std::string mismatch = "Reference(" + std::string(f.uri) + "): digest mismatch.";
        // Changing signed content or injecting an element into it breaks only the reference
        // digest. Changing SignedInfo or swapping in the other key's certificate leaves the
        // digests intact but breaks the signature value.
        const struct {
            const char* name;
            std::string xml;
            bool referencesValid, signatureValid;
        } tampered[] = {
            {"content byte", replaced(good, f.contentFrom, f.contentTo), false, true},
            {"SignedInfo", withChangedSignedInfo(good), true, false},
            {"certificate", withCertificate(good, der(std::string(f.signer) == "rsa" ? "ec" : "rsa")), true, false},
            {"Signature element injected", replaced(good, f.injectBefore,
                                                    "<Signature>pay 1000 EUR</Signature>" + std::string(f.injectBefore)),
             false, true},
        };
        for (const auto& t : tampered) {
            SCOPED_TRACE(std::string(f.file) + ": " + t.name);
            const fs::path path = work() / "tampered.xml";
            const XadesVerifyResult r = verifyBoth(t.xml, path);
            EXPECT_EQ(r.referencesValid, t.referencesValid);
            EXPECT_EQ(r.signatureValid, t.signatureValid);
            // A bad signature value adds no entry to errors; only the reference mismatch is
            // reported there.
            EXPECT_EQ(r.errors, t.referencesValid ? std::vector<std::string>{} : std::vector<std::string>{mismatch});
            // xmlsec1 must reject all four variants, whichever of the two checks fails.
            EXPECT_FALSE(xmlsecAccepts(path));
        }
    }
}

// A second element carrying the signed Id, placed before the real one where
// a first-match lookup would take it; and a valid signature over a
// SignedInfo that references nothing.
TEST_F(XadesVerifyIntegrationTest, Attacks_AmbiguousOrEmptySignedInfoAreErrors) {
    const std::string good = readText(fixtures() / "enveloping-rsa.xml");
    // The forged Object comes first in document order with the same Id, so the verifier must
    // report the duplicate instead of digesting either element.
    const XadesVerifyResult wrapped = verifyBoth(
        replaced(good, "<ds:Object Id=\"object\">", "<ds:Object Id=\"object\">forged</ds:Object><ds:Object Id=\"object\">"),
        work() / "wrapped.xml");
    EXPECT_FALSE(wrapped.referencesValid);
    EXPECT_EQ(wrapped.errors, std::vector<std::string>{"Duplicate Id \"object\" in document."});

    // The fixture's signature value is valid over its SignedInfo, so only the lack of any
    // reference makes it fail.
    const XadesVerifyResult empty = XadesVerifier::verifyFile(fixtures() / "no-references.xml");
    EXPECT_TRUE(empty.signatureValid);
    EXPECT_FALSE(empty.referencesValid);
    EXPECT_EQ(empty.errors, std::vector<std::string>{"No references in SignedInfo."});
}

// A DOCTYPE stops the parser before its internal subset: no entity is
// declared, expanded or fetched, and the secret file never reaches the
// answer.
TEST_F(XadesVerifyIntegrationTest, Attacks_DocumentTypeDeclarationsRefused) {
    for (const char* file : {"doctype.xml", "billion-laughs.xml", "external-entity.xml"}) {
        SCOPED_TRACE(file);
        const fs::path path = fixtures() / file;
        // Both entry points are tried because the file path and the string path reach the parser
        // separately.
        for (const bool fromFile : {false, true}) {
            try {
                if (fromFile) {
                    XadesVerifier::verifyFile(path);
                } else {
                    XadesVerifier::verify(readText(path));
                }
                ADD_FAILURE() << "accepted";
            } catch (const XmlDocumentError& e) {
                EXPECT_STREQ(e.what(), "XML documents with a DTD are not accepted.");
            }
        }
    }
}

}  // namespace
}  // namespace korvessa::crypto
