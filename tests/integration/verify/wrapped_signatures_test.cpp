// Genuine signatures taken apart and put together again so that what a
// reader sees is not what was signed, and what `korvessa-cli verify` answers:
//   XML  a changed SignatureValue or SignedInfo; a second element with the
//        signed id as xml:id; the signed Object moved out of the signature's
//        Objects; SignedProperties moved out of the QualifyingProperties, or
//        a Target naming another signature; a second, broken signature
//        beside a good one
//   PDF  more than zero padding after the CMS in /Contents; a second
//        signature dictionary appended after signing; a PDF signed twice

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/crypto/digest.h"
#include "support/softhsm_fixture.h"
#include "integration/verify/verify_cli.h"
#include "support/minimal_pdf.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using test::kNoEndpoints;

const std::string kBadSignatureValue = "Signature value did not verify against the signer's public key.";

// The text between `open` and the next `close` (both excluded).
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto from = text.find(open);
    if (from == std::string::npos) throw std::runtime_error("not found: " + open);
    const auto begin = from + open.size();
    return text.substr(begin, text.find(close, begin) - begin);
}

// `text` with `element` cut out and put right after `at` instead.
std::string moved(const std::string& text, const std::string& element, const std::string& at) {
    std::string out = test::replacedOnce(text, element, "");
    return test::replacedOnce(out, at, at + element);
}

class WrappedXml : public test::XmlFixtureTest {};

TEST_F(WrappedXml, XmlDsigSignaturesTakenApart_Invalid) {
    const std::string good = readFileText(m_fixtures / "enveloping-rsa.xml");
    const std::string ec = readFileText(m_fixtures / "enveloping-ec.xml");
    const std::string value = between(good, "<ds:SignatureValue>", "</ds:SignatureValue>");
    const std::string object =
        "<ds:Object Id=\"object\">" + between(good, "<ds:Object Id=\"object\">", "</ds:Object>") + "</ds:Object>";
    // Both signatures in one document: the second with its object renamed,
    // so that its reference and its SignedInfo no longer match.
    const auto body = [](const std::string& xml) { return xml.substr(xml.find("?>") + 2); };
    const std::string second =
        test::replacedEverywhere(test::replacedOnce(body(ec), "Id=\"object\"", "Id=\"object2\""), "#object", "#object2");
    const struct {
        const char* what;
        std::string xml;
        test::Verdict want;
    } cases[] = {
        {"SignatureValue changed",
         test::replacedOnce(good, value, (value[0] == 'A' ? "B" : "A") + value.substr(1)),
         {"invalid", {kNoEndpoints}, {kBadSignatureValue}}},
        // White space is signed text in canonical XML.
        {"SignedInfo changed", test::replacedOnce(good, "<ds:SignedInfo>", "<ds:SignedInfo> "),
         {"invalid", {kNoEndpoints}, {kBadSignatureValue}}},
        // libxml2-based verifiers resolve "#object" to the xml:id.
        {"xml:id duplicate",
         test::replacedOnce(good, object, "<ds:Object xml:id=\"object\">1000 EUR</ds:Object>" + object),
         {"invalid", {kNoEndpoints}, {"Duplicate Id \"object\" in document."}}},
        {"signed Object moved into KeyInfo", moved(good, object, "<ds:KeyInfo>"),
         {"invalid", {kNoEndpoints}, {"Reference(#object): the target is not in an Object of this signature."}}},
        {"second signature broken", "<pair>" + body(good) + second + "</pair>",
         {"invalid",
          {kNoEndpoints, "Signature 2: " + kNoEndpoints},
          {"Signature 2: Reference(#object2): digest mismatch.", "Signature 2: " + kBadSignatureValue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(m_cli.verify(file("attacked.xml", c.xml), m_trusted), c.want);
    }
}

// The XAdES made by `korvessa-cli sign`: its SignedProperties are where
// ETSI EN 319 132-1 puts them, and the QualifyingProperties name the
// signature. Neither the placement nor the Target is covered by a digest.
TEST_F(WrappedXml, SignedPropertiesTakenOutOfTheirSignature_Invalid) {
    KORVESSA_REQUIRE_SOFTHSM();
    const test::TokenSigner signer(m_cli);
    const fs::path trusted = test::makeTrustFolder(m_dir.path() / "token-ca", {test::TokenSigner::caPem()});
    const std::string good =
        readFileText(signer.sign(file("invoice.xml", "<invoice total=\"12.50\"/>"), "--format xades --cert 01"));
    const std::string uri = "#" + between(between(good, "<xades:SignedProperties", ">"), "Id=\"", "\"");
    const std::string target = between(good, "Target=\"", "\"");
    const std::string properties =
        "<xades:SignedProperties" + between(good, "<xades:SignedProperties", "</xades:SignedProperties>") +
        "</xades:SignedProperties>";
    test::expectVerdict(m_cli.verify(file("good.xml", good), trusted), {"valid", {kNoEndpoints}, {}});
    const struct {
        const char* what;
        std::string xml;
        std::string error;
    } cases[] = {
        {"Target names another signature", test::replacedOnce(good, "Target=\"" + target, "Target=\"#elsewhere"),
         "Reference(" + uri + "): the QualifyingProperties Target does not name this signature."},
        {"SignedProperties outside QualifyingProperties",
         moved(good, properties, "</ds:KeyInfo>"),
         "Reference(" + uri + "): the SignedProperties are not in this signature's QualifyingProperties."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(m_cli.verify(file("attacked.xml", c.xml), trusted), {"invalid", {kNoEndpoints}, {c.error}});
    }
}

// ETSI EN 319 132-1 5.2.2: the signed SigningCertificate names the
// certificate by its digest. A renewal of the signer's certificate (same key,
// same name, same CA) put into KeyInfo keeps the signature value valid.
TEST_F(WrappedXml, KeyInfoCertificateReplacedByARenewal_Invalid) {
    KORVESSA_REQUIRE_SOFTHSM();
    const test::TokenSigner signer(m_cli);
    const fs::path trusted = test::makeTrustFolder(m_dir.path() / "token-ca", {test::TokenSigner::caPem()});
    // The renewal is issued before the signature is made: a certificate not
    // yet valid at the signing time would add a finding of its own.
    const fs::path hsm = test::SoftHsm::dir();
    const fs::path renewed = m_dir.path() / "renewed.der";
    const test::CommandResult r = m_cli.tool(
        "openssl x509 -req -in " + test::shellQuote(hsm / "rsa.csr") + " -CA " + test::shellQuote(hsm / "ca.pem") +
        " -CAkey " + test::shellQuote(hsm / "ca.key") + " -set_serial 4242 -days 2 -extfile " +
        test::shellQuote(hsm / "rsa.ext") + " -outform DER -out " + test::shellQuote(renewed));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string good =
        readFileText(signer.sign(file("invoice.xml", "<invoice total=\"12.50\"/>"), "--format xades --cert 01"));
    const std::string substituted =
        test::replacedOnce(good, between(good, "<ds:X509Certificate>", "</ds:X509Certificate>"),
                           base64Encode(readFileBytes(renewed)));
    const test::CliVerification got = m_cli.verify(file("renewed.xml", substituted), trusted);
    test::expectVerdict(
        got, {"invalid",
              {kNoEndpoints},
              {"The certificate in KeyInfo is not the signing certificate named in the signed properties."}});
    EXPECT_EQ(got.result["signerCertificate"].value("serialNumber", ""), "1092");
}

// RSASSA-PSS as RFC 6931 (sha256-rsa-MGF1 and kin) and RFC 9231 (rsa-pss
// with RSAPSSParams) name it, signed by openssl over the canonical
// SignedInfo written by hand; an algorithm not verified here is
// indeterminate, not invalid.
TEST_F(WrappedXml, SignatureAlgorithms_PssVerifiedOthersIndeterminate) {
    const std::string ds = "http://www.w3.org/2000/09/xmldsig#";
    const std::string more = "http://www.w3.org/2007/05/xmldsig-more#";
    const std::string canonicalObject = "<ds:Object xmlns:ds=\"" + ds + "\" Id=\"object\">12.50 EUR</ds:Object>";
    const std::string digest = base64Encode(crypto::sha256(asBytes(canonicalObject)));
    const auto pssParams = [&](const std::string& extra) {
        return "<ds:SignatureMethod Algorithm=\"" + more + "rsa-pss\"><pss:RSAPSSParams xmlns:pss=\"" + more +
               "\"><ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#sha384\"></ds:DigestMethod>"
               "<pss:MaskGenerationFunction Algorithm=\"" + more + "MGF1\"><ds:DigestMethod "
               "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#sha384\"></ds:DigestMethod>"
               "</pss:MaskGenerationFunction><pss:SaltLength>20</pss:SaltLength>" + extra +
               "</pss:RSAPSSParams></ds:SignatureMethod>";
    };
    const std::string pss = "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:";
    const std::string rsaSha1 = ds + "rsa-sha1";
    const struct {
        const char* what;
        std::string method;
        std::string opensslOptions;
        test::Verdict want;
    } cases[] = {
        {"sha256-rsa-MGF1", "<ds:SignatureMethod Algorithm=\"" + more + "sha256-rsa-MGF1\"></ds:SignatureMethod>",
         "-sha256 " + pss + "32", {"valid", {kNoEndpoints}, {}}},
        {"sha512-rsa-MGF1", "<ds:SignatureMethod Algorithm=\"" + more + "sha512-rsa-MGF1\"></ds:SignatureMethod>",
         "-sha512 " + pss + "64", {"valid", {kNoEndpoints}, {}}},
        {"rsa-pss SHA-384, salt 20", pssParams(""), "-sha384 " + pss + "20 -sigopt rsa_mgf1_md:sha384",
         {"valid", {kNoEndpoints}, {}}},
        {"rsa-pss signed with another salt length", pssParams(""), "-sha384 " + pss + "48 -sigopt rsa_mgf1_md:sha384",
         {"invalid", {kNoEndpoints}, {kBadSignatureValue}}},
        {"rsa-pss trailer field 2", pssParams("<pss:TrailerField>2</pss:TrailerField>"),
         "-sha384 " + pss + "20 -sigopt rsa_mgf1_md:sha384",
         {"indeterminate", {"Unsupported signature algorithm: " + more + "rsa-pss.", kNoEndpoints}, {}}},
        {"rsa-sha1", "<ds:SignatureMethod Algorithm=\"" + rsaSha1 + "\"></ds:SignatureMethod>", "-sha1",
         {"indeterminate", {"Unsupported signature algorithm: " + rsaSha1 + ".", kNoEndpoints}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string signedInfo =
            "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
            "</ds:CanonicalizationMethod>" + c.method + "<ds:Reference URI=\"#object\"><ds:DigestMethod "
            "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"></ds:DigestMethod><ds:DigestValue>" + digest +
            "</ds:DigestValue></ds:Reference></ds:SignedInfo>";
        const fs::path canonical =
            file("signed-info.c14n", test::replacedOnce(signedInfo, "<ds:SignedInfo>",
                                                        "<ds:SignedInfo xmlns:ds=\"" + ds + "\">"));
        const fs::path value = m_dir.path() / "signature.bin";
        const test::CommandResult r = m_cli.tool("openssl dgst " + c.opensslOptions + " -sign " +
                                                 test::shellQuote(m_fixtures / "rsa.key") + " -out " +
                                                 test::shellQuote(value) + " " + test::shellQuote(canonical));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string xml = "<ds:Signature xmlns:ds=\"" + ds + "\">" + signedInfo + "<ds:SignatureValue>" +
                                base64Encode(readFileBytes(value)) +
                                "</ds:SignatureValue><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" +
                                base64Encode(readFileBytes(m_fixtures / "rsa.der")) +
                                "</ds:X509Certificate></ds:X509Data></ds:KeyInfo><ds:Object Id=\"object\">12.50 EUR"
                                "</ds:Object></ds:Signature>";
        test::expectVerdict(m_cli.verify(file("algorithm.xml", xml), m_trusted), c.want);
    }
}

class WrappedPdf : public test::VerifyCliTest {
protected:
    void SetUp() override {
        VerifyCliTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        KORVESSA_REQUIRE_SOFTHSM();
        KORVESSA_REQUIRE_TOOL("qpdf", "qpdf");
        m_signer = std::make_unique<test::TokenSigner>(m_cli);
        m_trusted = test::makeTrustFolder(m_dir.path() / "trusted", {test::TokenSigner::caPem()});
        m_signed = readFileText(m_signer->sign(file("report.pdf", test::onePagePdf()), "--format pades --cert 02"));
    }

    std::unique_ptr<test::TokenSigner> m_signer;
    fs::path m_trusted;
    std::string m_signed;
};

// An incremental update after the signed revision (ISO 32000-1 7.5.6) that
// adds object `number` and a trailer for it.
std::string withUpdate(const std::string& pdf, int number, const std::string& body) {
    const auto startxref = pdf.rfind("startxref");
    const std::string previous = std::to_string(std::stoul(pdf.substr(startxref + 9)));
    const std::string size = std::to_string(std::stoul(pdf.substr(pdf.rfind("/Size ") + 6)));
    const std::string object = std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    std::string offset = std::to_string(pdf.size());
    offset.insert(0, 10 - offset.size(), '0');
    const std::size_t xref = pdf.size() + object.size();
    return pdf + object + "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n" + offset +
           " 00000 n \ntrailer\n<< /Size " + size + " /Root 1 0 R /Prev " + previous + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(WrappedPdf, EverySignatureDictionaryAndItsContentsChecked) {
    // The placeholder's last zeros, after the CMS, are outside the signed
    // ranges: a second DER element there.
    const auto close = m_signed.find('>', m_signed.find("/Contents <"));
    const std::string trailing = std::string(m_signed).replace(close - 10, 10, "3003020105");

    // The genuine CMS again, over ranges of its own choosing.
    const std::string cmsHex = between(m_signed, "/Contents <", ">");
    const std::string bogus = withUpdate(m_signed, 90, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] "
                                                       "/Contents <" + cmsHex + "> >>");
    // The signed file signed again: two revisions, two signatures.
    const fs::path twice = m_signer->sign(file("signed-once.pdf", m_signed), "--format pades --cert 01");
    const test::CommandResult qpdf = m_cli.tool("qpdf --check " + test::shellQuote(twice));
    EXPECT_EQ(qpdf.status, 0) << qpdf.out << qpdf.err;

    const struct {
        const char* what;
        fs::path pdf;
        test::Verdict want;
    } cases[] = {
        {"data after the CMS", file("trailing.pdf", trailing),
         {"invalid", {kNoEndpoints}, {"The /Contents hex string holds more than the CMS and its zero padding."}}},
        {"second signature dictionary appended", file("bogus.pdf", bogus),
         {"invalid",
          {kNoEndpoints, "Signature 2: " + kNoEndpoints,
           "The document was changed after it was signed (" + std::to_string(bogus.size() - m_signed.size()) +
               " bytes added after the signed revision)."},
          {"Signature 2: Content hash does not match the signed messageDigest.",
           "Signature 2: The signature's byte range does not match its /Contents."}}},
        {"signed twice", twice, {"valid", {kNoEndpoints, "Signature 2: " + kNoEndpoints}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::expectVerdict(m_cli.verify(c.pdf, m_trusted), c.want);
    }
}

}  // namespace
}  // namespace korvessa
