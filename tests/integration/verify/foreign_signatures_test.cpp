// Signatures this project did not make, verified by `korvessa-cli verify`
// against a --trusted folder holding the producer's test CA, each also
// judged by an independent validator:
//   CMS  `openssl cms -sign` (RSA-2048, P-256/384/521; SHA-256/384/512; with
//        and without signed attributes)                openssl cms -verify
//   XML  `xmlsec1 --sign` from templates: enveloping with a Reference to a
//        ds:Object by Id, default namespace, exclusive C14N, enveloped
//                                                      xmlsec1 --verify
//   PDF  `pdfsig -add-signature` with keys in an NSS database   pdfsig
// Both accept every untampered file, except a CMS without signed attributes,
// which openssl accepts and this verifier reports invalid. Copies with one
// byte changed in the content, in a signed attribute or in the signer's
// certificate are invalid here and rejected there.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "integration/verify/verify_cli.h"
#include "support/minimal_pdf.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;
using test::Verdict;

const std::string kContentMismatch = "Content hash does not match the signed messageDigest.";
const std::string kBadSignature = "Signature did not verify against the signer's public key.";
const std::string kBadCertificate = "Issuer signature invalid at chain position 1.";
const std::string kOtherCertificate = "Signer certificate does not match the signing-certificate signed attribute.";

// The contentType signed attribute, id-data (RFC 5652 11.1), as DER: its
// last octet makes the value id-signedData.
const std::string kContentTypeAttribute(
    "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x03\x31\x0b\x06\x09\x2a\x86\x48\x86"
    "\xf7\x0d\x01\x07\x01",
    24);
std::string withOtherContentType(const std::string& der) {
    return test::replacedOnce(der, kContentTypeAttribute, kContentTypeAttribute.substr(0, 23) + "\x02");
}

class ForeignSignatures : public test::VerifyCliTest {};

// ---- openssl cms -sign -------------------------------------------------------

class OpensslCms : public ForeignSignatures {
protected:
    void SetUp() override {
        ForeignSignatures::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_fixtures = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_fixtures / "ca.pem"});
    }

    bool opensslAccepts(const fs::path& p7s, const fs::path& content) const {
        return m_cli
                   .tool("openssl cms -verify -binary -inform DER -in " + test::shellQuote(p7s) + " -content " +
                         test::shellQuote(content) + " -CAfile " + test::shellQuote(m_fixtures / "ca.pem") +
                         " -out /dev/null")
                   .status == 0;
    }

    fs::path m_fixtures, m_trusted;
};

TEST_F(OpensslCms, EveryKeyAndHash_VerdictsAgreeWithOpensslCmsVerify) {
    const fs::path content = m_fixtures / "content.bin";
    for (const std::string key : {"rsa", "p256", "p384", "p521"}) {
        for (const std::string md : {"sha256", "sha384", "sha512"}) {
            for (const bool attributes : {true, false}) {
                const std::string name = key + "-" + md + (attributes ? "" : "-noattr");
                SCOPED_TRACE(name);
                const fs::path p7s = m_fixtures / (name + ".p7s");
                const test::CliVerification got = m_cli.verify(content, m_trusted, p7s);
                if (attributes) {
                    test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
                    EXPECT_EQ(got.result.value("message", ""), "Signature is valid (signer: CMS Signer " + key + ").");
                    EXPECT_TRUE(got.result["signingTime"].is_string());
                    EXPECT_EQ(got.result.value("isTimestamped", true), false);
                    EXPECT_EQ(got.result["chain"].value("trustAnchor", ""), "Korvessa CMS Test CA");
                } else {
                    // Without signed attributes the signature covers the
                    // content itself (RFC 5652 5.4). openssl accepts that;
                    // this verifier checks signatures over signed attributes
                    // only and says so.
                    test::expectVerdict(got,
                                        {"invalid",
                                         {"No messageDigest signed attribute present.", kNoEndpoints},
                                         {"Signed attributes missing — cannot verify CMS signature without them."}});
                }
                EXPECT_TRUE(opensslAccepts(p7s, content));
            }
        }
    }
}

TEST_F(OpensslCms, TamperedCopies_InvalidHereAndRejectedByOpenssl) {
    const std::string content = readFileText(m_fixtures / "content.bin");
    for (const std::string name : {"rsa-sha256", "p256-sha512", "p521-sha384"}) {
        const std::string good = readFileText(m_fixtures / (name + ".p7s"));
        const std::string cn = "CMS Signer " + name.substr(0, name.find('-'));
        const struct {
            const char* what;
            std::string p7s;
            std::string content;
            std::string error;
        } cases[] = {
            {"content byte", good, test::replacedOnce(content, "fixture", "fixturE"), kContentMismatch},
            {"signed attribute byte", withOtherContentType(good), content, kBadSignature},
            {"certificate byte", test::replacedEverywhere(good, cn, test::replacedOnce(cn, "Signer", "Signex")),
             content, kBadCertificate},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.what);
            const fs::path p7s = file("tampered.p7s", c.p7s);
            const fs::path data = file("tampered.bin", c.content);
            test::expectVerdict(m_cli.verify(data, m_trusted, p7s), {"invalid", {kNoEndpoints}, {c.error}});
            EXPECT_FALSE(opensslAccepts(p7s, data));
        }
    }
}

// ---- xmlsec1 --sign ----------------------------------------------------------

class Xmlsec : public test::XmlFixtureTest {
protected:
    bool xmlsecAccepts(const fs::path& xml) const {
        return m_cli
                   .tool("xmlsec1 --verify --trusted-pem " + test::shellQuote(m_fixtures / "ca.pem") +
                         " --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object " + test::shellQuote(xml))
                   .status == 0;
    }
};

// One byte of the signer's certificate in ds:KeyInfo changed: its subject.
std::string withTamperedCertificate(const std::string& xml, const std::string& subjectCn) {
    const auto open = xml.find("X509Certificate>") + 16;
    const auto close = xml.find("</", open);
    std::string text = xml.substr(open, close - open);
    std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; });
    const auto der = base64Decode(text);
    if (!der) throw std::runtime_error("X509Certificate is not Base64");
    const std::string tampered =
        test::replacedOnce(toString(*der), subjectCn, test::replacedOnce(subjectCn, "Signer", "Signex"));
    return std::string(xml).replace(open, close - open, base64Encode(asBytes(tampered)));
}

struct XmlCase {
    const char* file;
    const char* signerCn;
    const char* uri;  // of the one reference
    const char* contentFrom;
    const char* contentTo;
    const char* attributeFrom;  // a signed XML attribute, or null
    const char* attributeTo;
};
const XmlCase kXmlCases[] = {
    {"enveloping-rsa", "XML Signer RSA", "#object", "12.50", "12.51", "currency=\"EUR\"", "currency=\"EUX\""},
    {"enveloping-ec", "XML Signer EC", "#object", "Jerry", "Jerrx", "currency=\"EUR\"", "currency=\"EUX\""},
    {"default-namespace", "XML Signer RSA", "#object", "inherits", "inherit5", nullptr, nullptr},
    {"exclusive", "XML Signer RSA", "#object", "typed by", "typed bY", "type=\"x:thing\"", "type=\"x:thinG\""},
    {"enveloped", "XML Signer EC", "", "ACME", "ACMF", "currency=\"EUR\"", "currency=\"EUX\""},
};

TEST_F(Xmlsec, Signatures_VerdictsAgreeWithXmlsec1) {
    for (const XmlCase& c : kXmlCases) {
        SCOPED_TRACE(c.file);
        const fs::path xml = m_fixtures / (std::string(c.file) + ".xml");
        const test::CliVerification got = m_cli.verify(xml, m_trusted);
        test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
        EXPECT_EQ(got.result.value("message", ""), "Signature is valid (signer: " + std::string(c.signerCn) + ").");
        EXPECT_EQ(got.result.value("isSignatureValid", false), true);
        EXPECT_EQ(got.result.value("isCertificateTrusted", false), true);
        EXPECT_TRUE(xmlsecAccepts(xml));
    }
}

TEST_F(Xmlsec, TamperedCopies_InvalidHereAndRejectedByXmlsec1) {
    for (const XmlCase& c : kXmlCases) {
        const std::string good = readFileText(m_fixtures / (std::string(c.file) + ".xml"));
        const std::string mismatch = "Reference(" + std::string(c.uri) + "): digest mismatch.";
        struct Tampered {
            const char* what;
            std::string xml;
            std::string error;
        };
        std::vector<Tampered> cases = {
            {"content byte", test::replacedOnce(good, c.contentFrom, c.contentTo), mismatch},
            {"certificate byte", withTamperedCertificate(good, c.signerCn), kBadCertificate},
        };
        if (c.attributeFrom)
            cases.push_back(
                {"signed attribute byte", test::replacedOnce(good, c.attributeFrom, c.attributeTo), mismatch});
        for (const Tampered& t : cases) {
            SCOPED_TRACE(std::string(c.file) + ": " + t.what);
            const fs::path xml = file("tampered.xml", t.xml);
            test::expectVerdict(m_cli.verify(xml, m_trusted), {"invalid", {kNoEndpoints}, {t.error}});
            EXPECT_FALSE(xmlsecAccepts(xml));
        }
    }
}

// ---- pdfsig -add-signature ---------------------------------------------------

class Pdfsig : public ForeignSignatures {
protected:
    void SetUp() override {
        ForeignSignatures::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        KORVESSA_REQUIRE_TOOL("pdfsig", "poppler-utils");
        KORVESSA_REQUIRE_TOOL("certutil", "libnss3-tools");
        KORVESSA_REQUIRE_TOOL("pk12util", "libnss3-tools");
        // Signing came to pdfsig with poppler 21.
        if (const test::CommandResult help = m_cli.tool("pdfsig -h");
            (help.out + help.err).find("-add-signature") == std::string::npos)
            GTEST_SKIP() << "this poppler's pdfsig cannot sign (no -add-signature): PDFs signed by another producer "
                            "are not tested";
        m_fixtures = test::fixtureOutput(KORVESSA_CMS_FIXTURE_SCRIPT);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {m_fixtures / "ca.pem"});

        // The CMS fixture's signers with their keys for signing; a second
        // database with nothing but the CA for judging, so that pdfsig takes
        // the signer's certificate from the signature as this verifier does.
        m_nss = m_dir.path() / "nss";
        m_nssCaOnly = m_dir.path() / "nss-ca";
        fs::create_directory(m_nss);
        fs::create_directory(m_nssCaOnly);
        std::vector<std::string> steps;
        for (const fs::path& db : {m_nss, m_nssCaOnly}) {
            steps.push_back("certutil -N -d sql:" + test::shellQuote(db) + " --empty-password");
            steps.push_back("certutil -A -d sql:" + test::shellQuote(db) + " -n ca -t CT,C,C -i " +
                            test::shellQuote(m_fixtures / "ca.pem"));
        }
        for (const char* key : {"rsa", "p256"}) {
            const fs::path p12 = m_dir.path() / (std::string(key) + ".p12");
            steps.push_back("openssl pkcs12 -export -inkey " +
                            test::shellQuote(m_fixtures / (std::string(key) + ".key")) + " -in " +
                            test::shellQuote(m_fixtures / (std::string(key) + ".pem")) + " -name " + key +
                            " -passout pass: -out " + test::shellQuote(p12));
            steps.push_back("pk12util -i " + test::shellQuote(p12) + " -d sql:" + test::shellQuote(m_nss) + " -W ''");
        }
        for (const std::string& step : steps) {
            const test::CommandResult r = m_cli.tool(step);
            ASSERT_EQ(r.status, 0) << step << "\n" << r.out << r.err;
        }
        m_unsigned = file("unsigned.pdf", test::onePagePdf());
    }

    // poppler 22 signs with SHA-256 only, and with RSA and P-256 keys only.
    // With an EC key most runs end in "unable update signature" (about two
    // in three here): the ECDSA value varies in length (DER integers) and
    // does not always fit the room poppler sized for it. The run is repeated
    // until one fits; forty failures in a row would take a broken pdfsig.
    fs::path signWith(const std::string& nick) const {
        const fs::path out = m_dir.path() / (nick + ".pdf");
        test::CommandResult r{};
        for (int attempt = 0; attempt < 40; ++attempt) {
            r = m_cli.tool("pdfsig -nssdir sql:" + test::shellQuote(m_nss) + " -add-signature -nick " + nick +
                           " -kpw '' " + test::shellQuote(m_unsigned) + " " + test::shellQuote(out));
            if (r.status == 0 || r.err.find("unable update signature") == std::string::npos) break;
        }
        if (r.status != 0)
            throw std::runtime_error("pdfsig -add-signature -nick " + nick + " failed: " + r.out + r.err);
        return out;
    }

    // pdfsig finds the signature valid, the certificate trusted and the
    // whole file signed.
    bool pdfsigAccepts(const fs::path& pdf) const {
        const test::CommandResult r =
            m_cli.tool("pdfsig -nssdir sql:" + test::shellQuote(m_nssCaOnly) + " " + test::shellQuote(pdf));
        for (const char* line : {"Signature Validation: Signature is Valid.",
                                 "Certificate Validation: Certificate is Trusted.", "Total document signed"})
            if (r.out.find(line) == std::string::npos) return false;
        return r.status == 0;
    }

    fs::path m_fixtures, m_trusted, m_nss, m_nssCaOnly, m_unsigned;
};

// The CMS in /Contents, as hex digits in the file.
std::string hexOf(const std::string& bytes) {
    return toHex(asBytes(bytes));
}

TEST_F(Pdfsig, Signatures_VerdictsAgreeWithPdfsig) {
    for (const char* nick : {"rsa", "p256"}) {
        SCOPED_TRACE(nick);
        const fs::path pdf = signWith(nick);
        const test::CliVerification got = m_cli.verify(pdf, m_trusted);
        test::expectVerdict(got, {"valid", {kNoEndpoints}, {}});
        EXPECT_EQ(got.result.value("message", ""),
                  "Signature is valid (signer: CMS Signer " + std::string(nick) + ").");
        EXPECT_TRUE(pdfsigAccepts(pdf));
    }
}

TEST_F(Pdfsig, TamperedCopies_InvalidHereAndRejectedByPdfsig) {
    for (const char* nick : {"rsa", "p256"}) {
        const std::string good = readFileText(signWith(nick));
        const std::string cnHex = hexOf(std::string("CMS Signer ") + nick);
        const struct {
            const char* what;
            std::string pdf;
            std::vector<std::string> errors;
        } cases[] = {
            {"content byte", test::replacedOnce(good, "(Hello)", "(Jello)"), {kContentMismatch}},
            {"signed attribute byte",
             test::replacedOnce(good, hexOf(kContentTypeAttribute),
                                hexOf(kContentTypeAttribute.substr(0, 23) + "\x02")),
             {kBadSignature}},
            // pdfsig binds the certificate with signingCertificateV2.
            {"certificate byte", test::replacedEverywhere(good, cnHex, hexOf(std::string("CMS Signex ") + nick)),
             {kOtherCertificate, kBadCertificate}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nick) + ": " + c.what);
            const fs::path pdf = file("tampered.pdf", c.pdf);
            test::expectVerdict(m_cli.verify(pdf, m_trusted), {"invalid", {kNoEndpoints}, c.errors});
            EXPECT_FALSE(pdfsigAccepts(pdf));
        }
    }
}

}  // namespace
}  // namespace korvessa
