// Independent validators accept what the format builders make: `openssl cms
// -verify` for CAdES (with and without a signature timestamp from `openssl ts
// -reply`) and `xmlsec1 --verify` for XAdES, over certificates from a test CA
// and signatures made as a PKCS#11 token makes them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/xml/xades_builder.h"
#include "support/openssl_test_pki.h"
#include "support/command_line.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

namespace fs = std::filesystem;

using test::onCi;
using test::toolAvailable;
// Same macro under a shorter name, used as REQUIRE_TOOL(tool, label) at the start of SetUp and of
// the tests that need xmlsec1.
#define REQUIRE_TOOL KORVESSA_REQUIRE_TOOL

// Each path is put through test::shellQuote before it is spliced into a command line for
// std::system.
std::string quote(const fs::path& p) { return test::shellQuote(p); }

// Reads the whole file as raw bytes and throws if it cannot be opened; run() relies on this to
// collect a tool's output log.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates any earlier file, so tests that reuse one work path always hand the tools the bytes
// just built; a failed write throws instead of leaving a short file.
void writeFile(const fs::path& p, ByteView data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr together, for failure messages
};

// Sends stdout and stderr to the log file, truncating it on each call, then reads it back; status
// is the shell's exit code, or -1 when the shell did not exit normally, e.g. it was killed by a
// signal.
ToolRun run(const std::string& command, const fs::path& log) {
    const int raw = std::system((command + " >" + quote(log) + " 2>&1").c_str());
    const Bytes output = readFile(log);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, toString(output)};
}

// The ec flag selects how signatures are shaped: CMS gets the raw token output passed through
// rawEcdsaToDer, while XAdES takes the raw output as it is.
struct Signer {
    const char* name;
    EvpPkey key;
    Bytes certificate;
    bool ec;
};

class SigningFormatsTest : public ::testing::Test {
protected:
    // Runs once for the suite and keeps everything in statics; a make_pki.sh failure is stored in
    // s_setupError, not thrown, so SetUp reports it in every test.
    static void SetUpTestSuite() {
        if (!toolAvailable("openssl")) return;  // each test then skips or fails by itself
        s_dir = std::make_unique<test::TempDir>();
        const ToolRun made = run(std::string("sh ") + quote(KORVESSA_SIGNING_PKI_SCRIPT) + " " + quote(pki()),
                             s_dir->path() / "make_pki.log");
        if (made.status != 0) {
            s_setupError = "make_pki.sh failed: " + made.output;
            return;
        }
        // Order matters: index 0 is RSA and index 1 is EC, and later tests pick signers by these
        // indexes with at().
        s_signers.push_back({"RSA-2048", test::loadPrivateKeyPem(pki() / "rsa.key"), readFile(pki() / "rsa.der"), false});
        s_signers.push_back({"EC P-256", test::loadPrivateKeyPem(pki() / "ec.key"), readFile(pki() / "ec.der"), true});

        // Binary content with CR LF and NUL, which -binary must keep as it stands.
        Bytes document;
        // A fixed seed and shift sequence, so every run writes the same 70,000 pseudo-random
        // bytes; with the 12-byte text and the final NUL the file is 70,013 bytes.
        for (std::uint32_t i = 0, x = 0x2545F491; i < 70'000; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            document.push_back(static_cast<std::uint8_t>(x));
        }
        const std::string text = "\r\nline two\r\n";
        document.insert(document.end(), text.begin(), text.end());
        document.push_back(0x00);
        writeFile(s_dir->path() / "report.pdf", document);
    }
    static void TearDownTestSuite() {
        // Frees the keys before the temporary directory that holds the PKI files is removed.
        s_signers.clear();
        s_dir.reset();
    }

    void SetUp() override {
        REQUIRE_TOOL("openssl", "openssl");
        // Stops before any test body calls pki() or work(), which dereference s_dir and would fail
        // if suite setup had stopped early.
        ASSERT_TRUE(s_setupError.empty()) << s_setupError;
    }

    static fs::path pki() { return s_dir->path() / "pki"; }
    static fs::path work() { return s_dir->path(); }
    static fs::path documentPath() { return s_dir->path() / "report.pdf"; }

    // The CMS signature value as the signing step puts it into the SignerInfo.
    static Bytes signForCms(const Signer& signer, HashAlgorithm h, ByteView contentDigest, DateTime t) {
        // The key signs the digest of the signed attributes, not the content digest; the same t
        // and contentDigest must later go to buildSignedData, or the attributes it encodes would
        // not match what was signed.
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, h, signer.certificate, t);
        const Bytes raw = test::signLikeToken(signer.key.get(), h, toSign);
        return signer.ec ? CmsBuilder::rawEcdsaToDer(raw) : raw;
    }

    static ToolRun cmsVerify(const fs::path& signature, const fs::path& content) {
        // -binary passes the content bytes through without conversion, so the CR LF and NUL in the
        // test document stay as written; the content itself is discarded to /dev/null and only the
        // verdict in the log is checked.
        return run("openssl cms -verify -binary -inform DER -in " + quote(signature) + " -content " + quote(content) +
                       " -CAfile " + quote(pki() / "ca.pem") + " -out /dev/null",
                   work() / "cms_verify.log");
    }

    static ToolRun xmlsecVerify(const fs::path& xml) {
        // --id-attr makes xmlsec1 treat the Id attribute of xades:SignedProperties as an XML ID,
        // so a reference to the signed properties can be resolved by that Id.
        return run("xmlsec1 --verify --trusted-pem " + quote(pki() / "ca.pem") +
                       " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + quote(xml),
                   work() / "xmlsec.log");
    }

    static std::unique_ptr<test::TempDir> s_dir;
    static std::string s_setupError;
    static std::vector<Signer> s_signers;
};
// Out-of-class definitions for the non-inline static members declared above.
std::unique_ptr<test::TempDir> SigningFormatsTest::s_dir;
std::string SigningFormatsTest::s_setupError;
std::vector<Signer> SigningFormatsTest::s_signers;

constexpr HashAlgorithm kAllHashes[] = {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512};

TEST_F(SigningFormatsTest, CadesB_OpensslCmsVerifyAcceptsEveryKeyAndDigest) {
    // Two signers by three hashes gives six signatures; each one overwrites the same .p7s file
    // before it is verified.
    for (const Signer& signer : s_signers) {
        for (const HashAlgorithm h : kAllHashes) {
            SCOPED_TRACE(std::string(signer.name) + " " + std::string(algorithmName(h)));
            const DateTime t = now();
            const Bytes contentDigest = digestFile(documentPath().string(), h);
            const Bytes signature = signForCms(signer, h, contentDigest, t);
            const fs::path p7s = work() / "report.pdf.p7s";
            writeFile(p7s, CmsBuilder::buildSignedData(contentDigest, h, signature, signer.certificate, t));

            const ToolRun verified = cmsVerify(p7s, documentPath());
            EXPECT_EQ(verified.status, 0) << verified.output;
            // openssl prints this phrase to stderr; run() merges both streams into one log, so the
            // check sees it.
            EXPECT_NE(verified.output.find("Verification successful"), std::string::npos) << verified.output;
        }
    }
}

TEST_F(SigningFormatsTest, CadesB_OpensslCmsVerifyRejectsChangedContent) {
    const Signer& signer = s_signers.at(0);
    const DateTime t = now();
    const Bytes contentDigest = digestFile(documentPath().string(), HashAlgorithm::sha256);
    const fs::path p7s = work() / "changed.p7s";
    writeFile(p7s, CmsBuilder::buildSignedData(contentDigest, HashAlgorithm::sha256,
                                               signForCms(signer, HashAlgorithm::sha256, contentDigest, t),
                                               signer.certificate, t));
    Bytes changed = readFile(documentPath());
    // Flips the low bit of the last byte, the appended NUL, so the file keeps its length but no
    // longer matches.
    changed.back() ^= 0x01;
    writeFile(work() / "changed.pdf", changed);

    // Verifying the untouched file first shows that the later failure comes from the change and
    // not from a bad signature.
    ASSERT_EQ(cmsVerify(p7s, documentPath()).status, 0);
    const ToolRun rejected = cmsVerify(p7s, work() / "changed.pdf");
    EXPECT_NE(rejected.status, 0) << rejected.output;
}

// A signature timestamp from `openssl ts -reply` over the digest of the
// signature value (DER for EC), carried as the id-aa-timeStampToken unsigned
// attribute: the CMS still verifies, and the token verifies against that
// imprint under the test CA.
TEST_F(SigningFormatsTest, CadesT_VerifiesWithTimestampTokenAttribute) {
    const struct {
        std::size_t signer;
        HashAlgorithm hash;
        const char* opensslDigest;
    } cases[] = {{0, HashAlgorithm::sha256, "-sha256"}, {1, HashAlgorithm::sha384, "-sha384"}};
    for (const auto& c : cases) {
        const Signer& signer = s_signers.at(c.signer);
        SCOPED_TRACE(std::string(signer.name) + " " + std::string(algorithmName(c.hash)));
        const DateTime t = now();
        const Bytes contentDigest = digestFile(documentPath().string(), c.hash);
        const Bytes signature = signForCms(signer, c.hash, contentDigest, t);
        // The imprint is taken over the value returned by signForCms, which for EC is already DER,
        // so it hashes the same bytes that go into the SignerInfo.
        const std::string imprint = toHex(computeHash(signature, c.hash));

        const fs::path query = work() / "request.tsq";
        const fs::path token = work() / "token.der";
        // -cert asks for the TSA certificate to be put into the token; the reply step then signs
        // the query with settings from ts.cnf.
        ToolRun step = run("openssl ts -query -digest " + imprint + " " + c.opensslDigest + " -cert -out " + quote(query),
                       work() / "ts_query.log");
        ASSERT_EQ(step.status, 0) << step.output;
        // -token_out writes only the timestamp token, not the whole response, so the DER can be
        // passed straight to buildSignedData as the attribute value.
        step = run("openssl ts -reply -config " + quote(pki() / "ts.cnf") + " -queryfile " + quote(query) +
                       " -token_out -out " + quote(token),
                   work() / "ts_reply.log");
        ASSERT_EQ(step.status, 0) << step.output;

        const fs::path p7s = work() / "report-t.pdf.p7s";
        const Bytes tokenDer = readFile(token);
        writeFile(p7s, CmsBuilder::buildSignedData(contentDigest, c.hash, signature, signer.certificate, t,
                                                   ByteView(tokenDer)));

        const ToolRun verified = cmsVerify(p7s, documentPath());
        EXPECT_EQ(verified.status, 0) << verified.output;

        const ToolRun printed =
            run("openssl cms -cmsout -print -inform DER -in " + quote(p7s), work() / "cms_print.log");
        ASSERT_EQ(printed.status, 0) << printed.output;
        EXPECT_NE(printed.output.find("unsignedAttrs"), std::string::npos);
        EXPECT_NE(printed.output.find("id-smime-aa-timeStampToken"), std::string::npos) << printed.output;

        // The CA file is the trust anchor, and tsa.pem is given through -untrusted to help build
        // the chain without being trusted itself.
        const ToolRun tokenVerified =
            run("openssl ts -verify -digest " + imprint + " " + c.opensslDigest + " -in " + quote(token) +
                    " -token_in -CAfile " + quote(pki() / "ca.pem") + " -untrusted " + quote(pki() / "tsa.pem"),
                work() / "ts_verify.log");
        EXPECT_EQ(tokenVerified.status, 0) << tokenVerified.output;
    }
}

TEST_F(SigningFormatsTest, Xades_Xmlsec1VerifyAcceptsEveryKeyAndDigest) {
    REQUIRE_TOOL("xmlsec1", "xmlsec1");
    const Bytes document = readFile(documentPath());
    for (const Signer& signer : s_signers) {
        for (const HashAlgorithm h : kAllHashes) {
            SCOPED_TRACE(std::string(signer.name) + " " + std::string(algorithmName(h)));
            const XadesPrepared prepared =
                XadesBuilder::prepare(document, h, "application/pdf", signer.certificate, now());
            // RSA: PKCS#1 v1.5 over the DigestInfo; EC: raw r ‖ s as XML signatures carry it.
            const Bytes signature = test::signLikeToken(signer.key.get(), h, prepared.digestToSign);
            const fs::path xml = work() / "signature.xml";
            writeFile(xml, asBytes(XadesBuilder::assemble(prepared, signature)));

            const ToolRun verified = xmlsecVerify(xml);
            EXPECT_EQ(verified.status, 0) << verified.output;
            // Passes only when exactly two references are reported and both verify.
            EXPECT_NE(verified.output.find("SignedInfo References (ok/all): 2/2"), std::string::npos)
                << verified.output;
        }
    }
}

TEST_F(SigningFormatsTest, Xades_Xmlsec1VerifiesEmptyDocumentAndRejectsChanges) {
    REQUIRE_TOOL("xmlsec1", "xmlsec1");
    const Signer& signer = s_signers.at(1);
    // An empty byte range still has to yield a signature that xmlsec1 accepts.
    const XadesPrepared empty =
        XadesBuilder::prepare({}, HashAlgorithm::sha256, "text/plain", signer.certificate, now());
    const fs::path emptyXml = work() / "empty.xml";
    writeFile(emptyXml, asBytes(XadesBuilder::assemble(
                            empty, test::signLikeToken(signer.key.get(), HashAlgorithm::sha256, empty.digestToSign))));
    const ToolRun verified = xmlsecVerify(emptyXml);
    EXPECT_EQ(verified.status, 0) << verified.output;

    const XadesPrepared prepared =
        XadesBuilder::prepare(toBytes("original"), HashAlgorithm::sha256, "text/plain", signer.certificate, now());
    const std::string xml = XadesBuilder::assemble(
        prepared, test::signLikeToken(signer.key.get(), HashAlgorithm::sha256, prepared.digestToSign));
    const struct {
        const char* name;
        std::string from;
        std::string to;
    } changes[] = {
        {"signed content", base64Encode(toBytes("original")), base64Encode(toBytes("0riginal"))},
        {"signed property", "<xades:MimeType>text/plain<", "<xades:MimeType>text/html<"},
    };
    // Each change edits only the first match; the ASSERT stops a case whose text is missing, so a
    // case can never pass unchanged. The first change edits the base64 form of "original" in the
    // XML, and the second edits the MIME type in the signed properties; xmlsec1 must reject both.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        std::string tampered = xml;
        const std::size_t at = tampered.find(change.from);
        ASSERT_NE(at, std::string::npos);
        tampered.replace(at, change.from.size(), change.to);
        const fs::path tamperedXml = work() / "tampered.xml";
        writeFile(tamperedXml, asBytes(tampered));
        const ToolRun rejected = xmlsecVerify(tamperedXml);
        EXPECT_NE(rejected.status, 0) << rejected.output;
    }
}

}  // namespace
}  // namespace korvessa::crypto
