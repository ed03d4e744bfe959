/*
 * Checks XadesBuilder, which produces an XML signature carrying the document base64-encoded in a
 * ds:Object. prepare computes the canonical SignedInfo, SignedProperties and Object fragments and
 * the digest to sign from the document, hash, MIME type, DER certificate and signing time;
 * assemble then adds the signature value and writes the whole document. The streaming pair does
 * the same with the document read from a file and written into a TemporaryOutput. ParsedDocument
 * reparses results with libxml2, so each fragment can be compared with what Canonical XML gives
 * inside the finished document, and XadesBuilderTestAccess reaches the private text helpers.
 */
#include "core/xml/xades_builder.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/base/file_util.h"
#include "core/crypto/background_hasher.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {

// Reaches the builder's private helpers (befriended in xades_builder.h).
struct XadesBuilderTestAccess {
    // Each member only forwards to the private helper of the same name, so the helpers can be
    // tested without building a signature.
    static std::string xmlEscape(std::string_view t) { return XadesBuilder::_xmlEscape(t); }
    static std::string formatSigningTime(DateTime t) { return XadesBuilder::_formatSigningTime(t); }
    static std::string signatureMethodUri(std::string_view key, HashAlgorithm h) {
        return XadesBuilder::_signatureMethodUri(key, h);
    }
    static std::string reverseRdn(std::string_view dn) { return XadesBuilder::_reverseRdn(dn); }
    static std::string serialToDecimal(std::string_view hex) { return XadesBuilder::_serialToDecimal(hex); }
};

namespace {

using Access = XadesBuilderTestAccess;
namespace fs = std::filesystem;
using namespace std::string_view_literals;


// Builds a UTC time point from calendar fields by adding the time of day to sys_days.
DateTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The assembled document as a verifier sees it: parsed by libxml2, with
// XPath over the two namespaces and Canonical XML 1.0 of any subtree.
class ParsedDocument {
public:
    // XML_PARSE_NONET keeps the parser off the network; a document that does not parse throws, and
    // the ds and xades prefixes are bound for every later XPath.
    explicit ParsedDocument(const std::string& text)
        : m_doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "signature.xml", nullptr, XML_PARSE_NONET)) {
        if (!m_doc) throw std::runtime_error("libxml2 cannot parse the document");
        m_xpath.reset(xmlXPathNewContext(m_doc.get()));
        xmlXPathRegisterNs(m_xpath.get(), BAD_CAST "ds", BAD_CAST "http://www.w3.org/2000/09/xmldsig#");
        xmlXPathRegisterNs(m_xpath.get(), BAD_CAST "xades", BAD_CAST "http://uri.etsi.org/01903/v1.3.2#");
    }

    // String values of the nodes the expression selects, in document order.
    std::vector<std::string> values(const std::string& expression) const {
        XmlXPathObjectPtr result(xmlXPathEvalExpression(BAD_CAST expression.c_str(), m_xpath.get()));
        // A result that is not a node set, as from a string or number expression, throws rather
        // than yielding nothing.
        if (!result || result->type != XPATH_NODESET) throw std::runtime_error("XPath failed: " + expression);
        std::vector<std::string> out;
        const xmlNodeSetPtr nodes = result->nodesetval;
        // nodesetval may be null for an empty selection, hence the guard.
        for (int i = 0; nodes && i < nodes->nodeNr; ++i) {
            // Element nodes give their concatenated descendant text and attribute nodes their
            // value; the copy is freed after conversion.
            xmlChar* v = xmlNodeGetContent(nodes->nodeTab[i]);
            out.emplace_back(v ? reinterpret_cast<const char*>(v) : "");
            xmlFree(v);
        }
        return out;
    }
    // Requires exactly one node, so each value() call also checks that the expression is
    // unambiguous.
    std::string value(const std::string& expression) const {
        const auto all = values(expression);
        if (all.size() != 1) throw std::runtime_error(expression + " selects " + std::to_string(all.size()) + " nodes");
        return all[0];
    }

    // Inclusive C14N 1.0 without comments of the subtree rooted at the one
    // element `element` selects (XMLDSig 4.4.3.3 for a same-document URI).
    std::string canonical(const std::string& element) const {
        // Selects the element, every descendant, and their attributes and namespace nodes;
        // namespace nodes inherited from ancestors are in the set, so C14N writes the in-scope
        // declarations on the subtree's root as a verifier would.
        const std::string expression = "(//. | //@* | //namespace::*)[ancestor-or-self::" + element + "]";
        XmlXPathObjectPtr nodes(xmlXPathEvalExpression(BAD_CAST expression.c_str(), m_xpath.get()));
        if (!nodes || !nodes->nodesetval) throw std::runtime_error("XPath failed: " + expression);
        xmlChar* out = nullptr;
        // No inclusive prefix list and 0 for comments; a negative length means failure.
        const int len = xmlC14NDocDumpMemory(m_doc.get(), nodes->nodesetval, XML_C14N_1_0, nullptr, 0, &out);
        if (len < 0) throw std::runtime_error("C14N failed");
        std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
        xmlFree(out);
        return text;
    }

private:
    XmlDocPtr m_doc;
    XmlXPathContextPtr m_xpath;
};

class XadesBuilderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both keys are made once for the whole suite and shared by all its tests.
        s_rsa.reset(EVP_RSA_gen(2048));
        s_ec.reset(EVP_EC_gen("P-256"));
        test::sslCheck(s_rsa && s_ec, "key generation");
        test::CertSpec rsa;
        rsa.key = s_rsa.get();
        // A 40-digit serial, too long for a 64-bit integer, checked in decimal by the IssuerSerial
        // test.
        rsa.serialHex = "9F00112233445566778899AABBCCDDEEFF001122";
        // Every character that text escaping or canonicalization treats
        // specially, and non-ASCII, in the issuer name.
        rsa.issuer = {{"C", "TR"}, {"O", "Güven & O'Brien <Ltd> \"A.Ş.\""}, {"OU", "Line\r\nTab\t"}, {"CN", "Test CA"}};
        s_rsaCert = test::makeCertificate(rsa);
        test::CertSpec ec;
        ec.key = s_ec.get();
        // A1B is 2587 in decimal, the value the layout test expects.
        ec.serialHex = "A1B";
        // No issuer is set here, so the EC certificate's issuer is whatever the support code uses
        // by default.
        s_ecCert = test::makeCertificate(ec);
    }
    static void TearDownTestSuite() {
        // Keys are released here; the certificates are plain bytes and need nothing.
        s_rsa.reset();
        s_ec.reset();
    }

    static EvpPkey s_rsa, s_ec;
    static Bytes s_rsaCert, s_ecCert;
};
EvpPkey XadesBuilderTest::s_rsa, XadesBuilderTest::s_ec;
Bytes XadesBuilderTest::s_rsaCert, XadesBuilderTest::s_ecCert;

// The 123 ms give the signing time a non-zero fraction.
const DateTime kTime = utc(2026, 12, 15, 11, 8, 35) + std::chrono::milliseconds(123);

TEST_F(XadesBuilderTest, Fragments_AreByteForByteWhatC14nGivesInsideTheDocument) {
    // The sv literal keeps the embedded NUL, where a C string would end.
    const Bytes binary = toBytes("%PDF-1.7\n\x00\xff\xfe binary"sv);
    const struct {
        const char* name;
        const Bytes* cert;
        HashAlgorithm hash;
        Bytes document;
        std::string mimeType;
    } cases[] = {
        {"RSA SHA-256, escaped issuer and MIME type", &s_rsaCert, HashAlgorithm::sha256, binary,
         "application/x-a&b<c>\"d\"'e'\r"},
        {"EC SHA-384", &s_ecCert, HashAlgorithm::sha384, toBytes("<?xml version=\"1.0\"?><a>&amp;</a>"), "text/xml"},
        {"EC SHA-512, empty document", &s_ecCert, HashAlgorithm::sha512, {}, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XadesPrepared prepared = XadesBuilder::prepare(c.document, c.hash, c.mimeType, *c.cert, kTime);
        // The signature bytes are never verified here, so any 64 bytes will do.
        const std::string xml = XadesBuilder::assemble(prepared, Bytes(64, 0x5A));
        const ParsedDocument doc(xml);

        // Canonicalizing each element of the parsed document must give exactly the string prepare
        // produced, so hashing the prepared strings equals hashing what a verifier canonicalizes.
        EXPECT_EQ(doc.canonical("ds:SignedInfo"), prepared.signedInfo);
        EXPECT_EQ(doc.canonical("xades:SignedProperties"), prepared.signedProperties);
        // The Encoding attribute tells the document-carrying object apart from the one holding the
        // qualifying properties.
        EXPECT_EQ(doc.canonical("ds:Object[@Encoding]"), prepared.object);

        // Each digest is over the fragment's UTF-8 bytes, so over what a verifier hashes.
        EXPECT_EQ(prepared.digestToSign, computeHash(asBytes(prepared.signedInfo), c.hash));
        // Reference 1 covers the signed properties and Reference 2 the document object, each
        // digested with the chosen hash.
        EXPECT_EQ(doc.value("//ds:Reference[1]/ds:DigestValue"),
                  base64Encode(computeHash(asBytes(prepared.signedProperties), c.hash)));
        EXPECT_EQ(doc.value("//ds:Reference[2]/ds:DigestValue"),
                  base64Encode(computeHash(asBytes(prepared.object), c.hash)));
        // CertDigest is over the DER certificate bytes with the same hash.
        EXPECT_EQ(doc.value("//xades:CertDigest/ds:DigestValue"), base64Encode(computeHash(*c.cert, c.hash)));

        // The parsed content and MIME type are the inputs again.
        EXPECT_EQ(base64Decode(doc.value("/ds:Signature/ds:Object[@Encoding]")), c.document);
        // A raw CR would be normalized to LF by the parser, so a MIME type that returns with its
        // \r shows it was written as a character reference.
        EXPECT_EQ(doc.value("//xades:MimeType"), c.mimeType);
    }
}

TEST_F(XadesBuilderTest, Document_ElementsInOrderAndNothingAfterTheRoot) {
    const XadesPrepared prepared = XadesBuilder::prepare(toBytes("hello"), HashAlgorithm::sha256, "text/plain",
                                                         s_ecCert, kTime);
    const Bytes rawEcdsa(64, 0xC3);
    const std::string xml = XadesBuilder::assemble(prepared, rawEcdsa);

    EXPECT_TRUE(startsWith(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ds:Signature "));
    EXPECT_TRUE(endsWith(xml, "</ds:Object></ds:Signature>"));
    // Counting line feeds checks that no pretty-printing newlines appear anywhere in the signed
    // body.
    EXPECT_EQ(xml.find('\n'), xml.find("?>") + 2) << "one line feed, after the declaration";

    const ParsedDocument doc(xml);
    EXPECT_EQ(doc.values("/ds:Signature/*/@Id").size(), 1u);  // only the second ds:Object has an Id
    std::vector<std::string> names;
    // Counts the root's children by name.
    for (const char* name : {"ds:SignedInfo", "ds:SignatureValue", "ds:KeyInfo", "ds:Object"})
        names.push_back(std::to_string(doc.values(std::string("/ds:Signature/") + name).size()));
    EXPECT_EQ(names, (std::vector<std::string>{"1", "1", "1", "2"}));
    // Positions are fixed: SignatureValue second, KeyInfo third, the properties object fourth and
    // the document object fifth; the raw signature bytes are base64-encoded unchanged.
    EXPECT_EQ(doc.value("/ds:Signature/*[2]/self::ds:SignatureValue"), base64Encode(rawEcdsa));
    EXPECT_EQ(doc.value("/ds:Signature/*[3]/ds:X509Data/ds:X509Certificate"), base64Encode(s_ecCert));
    // Reference URIs are "#" plus an Id, so substr(1) gives the Id they point at.
    EXPECT_EQ(doc.value("/ds:Signature/*[4]/xades:QualifyingProperties/xades:SignedProperties/@Id"),
              doc.value("//ds:Reference[1]/@URI").substr(1));
    EXPECT_EQ(doc.value("/ds:Signature/*[5]/self::ds:Object/@Id"), doc.value("//ds:Reference[2]/@URI").substr(1));
    EXPECT_EQ(doc.value("//xades:QualifyingProperties/@Target"), "#" + prepared.signatureId);
    EXPECT_EQ(doc.value("/ds:Signature/@Id"), prepared.signatureId);
    EXPECT_EQ(doc.value("//ds:Reference[1]/@Type"), "http://uri.etsi.org/01903#SignedProperties");
    // Only the signed-properties reference carries a Type.
    EXPECT_EQ(doc.values("//ds:Reference[2]/@Type").size(), 0u);
    EXPECT_EQ(doc.value("//xades:DataObjectFormat/@ObjectReference"), "#" + doc.value("//ds:Reference[2]/@Id"));
    // No reference lists transforms.
    EXPECT_EQ(doc.values("//ds:Transforms").size(), 0u);
    EXPECT_EQ(doc.value("//ds:CanonicalizationMethod/@Algorithm"), "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
    EXPECT_EQ(doc.value("//xades:SigningTime"), "2026-12-15T11:08:35.123Z");
    EXPECT_EQ(doc.value("//ds:X509SerialNumber"), "2587");  // A1B
    // The name is written with its most specific component first.
    EXPECT_EQ(doc.value("//ds:X509IssuerName"), "CN=Test CA,O=Test,C=TR");
}

TEST_F(XadesBuilderTest, IssuerSerial_ReversedNameAndDecimalSerialOfTheCertificate) {
    const XadesPrepared prepared = XadesBuilder::prepare({}, HashAlgorithm::sha256, "text/plain", s_rsaCert, kTime);
    const ParsedDocument doc(XadesBuilder::assemble(prepared, Bytes(256, 0x01)));
    // The parsed issuer equals the raw attribute values, joined from CN back to C.
    EXPECT_EQ(doc.value("//ds:X509IssuerName"), "CN=Test CA,OU=Line\r\nTab\t,O=Güven & O'Brien <Ltd> \"A.Ş.\",C=TR");
    // In the fragment only &, <, > and CR are escaped; quotes, the apostrophe, LF and tab stay
    // literal, as C14N writes text.
    EXPECT_NE(prepared.signedProperties.find(
                  "<ds:X509IssuerName>CN=Test CA,OU=Line&#xD;\nTab\t,O=Güven &amp; O'Brien &lt;Ltd&gt; \"A.Ş.\",C=TR"
                  "</ds:X509IssuerName>"),
              std::string::npos);
    // 0x9F00112233445566778899AABBCCDDEEFF001122 as OpenSSL writes it in decimal
    BigNum bn(nullptr);
    BIGNUM* raw = nullptr;
    // BN_hex2bn returns the number of hex digits read, so a positive result means parsing
    // succeeded.
    ASSERT_GT(BN_hex2bn(&raw, "9F00112233445566778899AABBCCDDEEFF001122"), 0);
    bn.reset(raw);
    // OpenSSL's own decimal conversion serves as the expected value; its buffer is freed with
    // OPENSSL_free.
    char* decimal = BN_bn2dec(bn.get());
    EXPECT_EQ(doc.value("//ds:X509SerialNumber"), decimal);
    OPENSSL_free(decimal);
}

TEST_F(XadesBuilderTest, AlgorithmUris_ByKeyAndDigest) {
    // SHA-256 and SHA-512 digests use the xmlenc namespace while SHA-384 uses xmldsig-more;
    // signature URIs follow the key type and the hash.
    const struct {
        const Bytes* cert;
        HashAlgorithm hash;
        const char* digestMethod;
        const char* signatureMethod;
    } cases[] = {
        {&s_rsaCert, HashAlgorithm::sha256, "http://www.w3.org/2001/04/xmlenc#sha256",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"},
        {&s_rsaCert, HashAlgorithm::sha384, "http://www.w3.org/2001/04/xmldsig-more#sha384",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384"},
        {&s_rsaCert, HashAlgorithm::sha512, "http://www.w3.org/2001/04/xmlenc#sha512",
         "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"},
        {&s_ecCert, HashAlgorithm::sha256, "http://www.w3.org/2001/04/xmlenc#sha256",
         "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"},
        {&s_ecCert, HashAlgorithm::sha384, "http://www.w3.org/2001/04/xmldsig-more#sha384",
         "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384"},
        {&s_ecCert, HashAlgorithm::sha512, "http://www.w3.org/2001/04/xmlenc#sha512",
         "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signatureMethod);
        const XadesPrepared prepared = XadesBuilder::prepare(toBytes("x"), c.hash, "text/plain", *c.cert, kTime);
        const ParsedDocument doc(XadesBuilder::assemble(prepared, Bytes(64, 0x01)));
        EXPECT_EQ(doc.value("//ds:SignatureMethod/@Algorithm"), c.signatureMethod);
        // Three DigestMethod elements, for the two references and CertDigest, all with the signing
        // hash.
        EXPECT_EQ(doc.values("//ds:DigestMethod/@Algorithm"),
                  (std::vector<std::string>{c.digestMethod, c.digestMethod, c.digestMethod}));
    }
    EXPECT_EQ(Access::signatureMethodUri("ECDSA", HashAlgorithm::sha256),
              "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256");
    // The helper maps an RSA-PSS key name to the same rsa- URI as plain RSA.
    EXPECT_EQ(Access::signatureMethodUri("RSA-PSS", HashAlgorithm::sha256),
              "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
}

TEST_F(XadesBuilderTest, Identifiers_FiveFreshUuidsPerSignature) {
    // Lowercase version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    // Two rounds with identical inputs and time must give ten different identifiers, so the ids
    // are not derived from the inputs.
    for (int round = 0; round < 2; ++round) {
        const XadesPrepared prepared = XadesBuilder::prepare(toBytes("same"), HashAlgorithm::sha256, "text/plain",
                                                             s_ecCert, kTime);
        const ParsedDocument doc(XadesBuilder::assemble(prepared, Bytes(64, 0x01)));
        const std::pair<std::string, const char*> ids[] = {
            {doc.value("/ds:Signature/@Id"), "Signature-Id-"},
            {doc.value("/ds:Signature/ds:Object/@Id"), "Object-Id-"},
            {doc.value("//xades:SignedProperties/@Id"), "Signed-Properties-Id-"},
            {doc.value("//ds:Reference[1]/@Id"), "Reference-Id-"},
            {doc.value("//ds:Reference[2]/@Id"), "Reference-Id-"},
        };
        for (const auto& [id, prefix] : ids) {
            SCOPED_TRACE(id);
            ASSERT_TRUE(startsWith(id, prefix));
            EXPECT_TRUE(std::regex_match(id.substr(std::string_view(prefix).size()), uuid));
            EXPECT_TRUE(seen.insert(id).second) << "identifier repeated";
        }
    }
}

TEST_F(XadesBuilderTest, Prepare_UnreadableCertificateRaises) {
    // Empty input, text, and a short byte sequence that is not a certificate all raise
    // CertificateParseError.
    for (const Bytes& cert : {Bytes{}, toBytes("not a certificate"), Bytes{0x30, 0x03, 0x30, 0x01, 0x00}}) {
        EXPECT_THROW(XadesBuilder::prepare(toBytes("x"), HashAlgorithm::sha256, "text/plain", cert, kTime),
                     CertificateParseError);
    }
}

// XML 1.0 cannot carry these even as character references: signing would
// write a document that no verifier parses.
TEST_F(XadesBuilderTest, Prepare_TextThatXmlCannotCarryRaises) {
    // Each literal is split so the letters after the hex escape are not read as more hex digits;
    // one value holds a control character, the other a code point XML 1.0 excludes.
    for (const char* value : {"Bell\x07" "CA", "Non\xEF\xBF\xBF" "character"}) {
        SCOPED_TRACE(value);
        test::CertSpec spec;
        spec.key = s_ec.get();
        // The bad text sits in the issuer, so it reaches the builder through the certificate.
        spec.issuer = {{"O", value}, {"CN", "Test CA"}};
        const Bytes cert = test::makeCertificate(spec);
        EXPECT_THROW(XadesBuilder::prepare(toBytes("x"), HashAlgorithm::sha256, "text/plain", cert, kTime),
                     CertificateParseError);
    }
    // A bad MIME type is caller input and raises invalid_argument instead.
    EXPECT_THROW(XadesBuilder::prepare(toBytes("x"), HashAlgorithm::sha256, "text/\x01plain", s_ecCert, kTime),
                 std::invalid_argument);
}

// ---- streaming -------------------------------------------------------------------

// Streamed, a document of any size gives byte for byte the document the
// in-memory path gives for the same identifiers: the object in its place,
// the room before it filled. A signature value of another length than the
// one announced makes the file be written again, to the same result.
TEST_F(XadesBuilderTest, Streamed_SameDocumentAsInMemory) {
    test::TempDir dir;
    const fs::path document = dir.path() / "document.bin", out = dir.path() / "signed.xml";
    // The number of bytes whose base64 fits in kBlockSize - 1 characters: whole quads times 3, so
    // for a 13-byte block it would be 12 / 4 * 3 = 9. The sizes just below, at and above it, and
    // two chunks plus two, exercise the hasher's block edges.
    const std::size_t chunk = (BackgroundHasher::kBlockSize - 1) / 4 * 3;
    // Sizes 0 to 3 cover no content and each base64 padding case.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, chunk - 1, chunk,
                                   chunk + 1, 2 * chunk + 2}) {
        Bytes content(size);
        // i >> 9 shifts the pattern every 512 bytes, so it does not repeat with the 256-byte
        // period that i * 131 alone would have; a chunk written at the wrong offset changes the
        // bytes.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
        writeFileBytes(document, content);
        // 256 equals the RSA-2048 signature length asserted below; 100 does not, which forces the
        // rewrite.
        for (const std::size_t announced : {std::size_t{256}, std::size_t{100}}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, announced " + std::to_string(announced));
            TemporaryOutput output(out, 0600);
            const XadesPrepared prepared = XadesBuilder::prepareStreaming(
                document, HashAlgorithm::sha256, "application/octet-stream", s_rsaCert, kTime, announced, output);
            // prepared.object stays empty; the object's digest and length come back in
            // objectDigest and objectLength.
            EXPECT_TRUE(prepared.object.empty());
            const Bytes signature = test::signLikeToken(s_rsa.get(), HashAlgorithm::sha256, prepared.digestToSign);
            ASSERT_EQ(signature.size(), 256u);
            XadesBuilder::assembleStreaming(prepared, signature, document, HashAlgorithm::sha256, output);
            output.commit();

            // The same prepared record, with the object rebuilt from objectStart, the base64
            // content and the closing tag, gives the reference document through assemble.
            XadesPrepared inMemory = prepared;
            inMemory.object = prepared.objectStart + base64Encode(content) + "</ds:Object>";
            EXPECT_EQ(prepared.objectDigest, computeHash(asBytes(inMemory.object), HashAlgorithm::sha256));
            EXPECT_EQ(prepared.objectLength, inMemory.object.size());
            const std::string xml = readFileText(out);
            // Sizes are checked first, and the full comparison goes through EXPECT_TRUE so that a
            // mismatch does not print two large documents.
            ASSERT_EQ(xml.size(), XadesBuilder::assemble(inMemory, signature).size());
            EXPECT_TRUE(xml == XadesBuilder::assemble(inMemory, signature));
            // Only small documents are reparsed, to re-derive the signed digest from canonical
            // SignedInfo as a verifier would.
            if (size < 4096) {
                const ParsedDocument parsed(xml);
                EXPECT_EQ(toHex(computeHash(asBytes(parsed.canonical("ds:SignedInfo")), HashAlgorithm::sha256)),
                          toHex(prepared.digestToSign));
            }
        }
    }
}

// Written again, the file must still hold the document whose digest was
// signed; a document changed in between is refused.
TEST_F(XadesBuilderTest, Streamed_DocumentChangedBeforeTheRewrite_Refused) {
    test::TempDir dir;
    const fs::path document = dir.path() / "document.bin";
    writeFileText(document, "first version");
    TemporaryOutput output(dir.path() / "signed.xml", 0600);
    const XadesPrepared prepared = XadesBuilder::prepareStreaming(document, HashAlgorithm::sha256, "text/plain",
                                                                  s_rsaCert, kTime, 10, output);
    // Changing the content after prepare makes that second read disagree with the signed digest.
    writeFileText(document, "second version");
    const Bytes signature = test::signLikeToken(s_rsa.get(), HashAlgorithm::sha256, prepared.digestToSign);
    EXPECT_THROW(XadesBuilder::assembleStreaming(prepared, signature, document, HashAlgorithm::sha256, output),
                 std::runtime_error);
}

// Splits at commas not preceded by an unescaped backslash and reverses the pieces, copying each
// verbatim; "O=A," has an empty last piece, which moves to the front as ",O=A".
TEST(XadesHelpers, ReverseRdn) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C=TR,O=A,CN=B", "CN=B,O=A,C=TR"},
        {"CN=Only", "CN=Only"},
        {"", ""},
        {"O=A\\,B,CN=C", "CN=C,O=A\\,B"},   // an escaped comma is no cut
        {"O=A\\\\,CN=C", "CN=C,O=A\\\\"},   // an escaped backslash does not escape the comma
        {"C=TR, O=A", " O=A,C=TR"},         // spaces kept as they are
        {"O=A,", ",O=A"},
        {"CN=x\\", "CN=x\\"},               // a trailing backslash is copied
    };
    for (const auto& c : cases) EXPECT_EQ(Access::reverseRdn(c.in), c.out) << c.in;
}

TEST(XadesHelpers, XmlEscapeAsCanonicalTextContent) {
    // Only &, <, > and CR are replaced, and existing entities are escaped again, so "&amp;"
    // becomes "&amp;amp;".
    EXPECT_EQ(Access::xmlEscape("a&b<c>d\re\"f'g\nh\ti"), "a&amp;b&lt;c&gt;d&#xD;e\"f'g\nh\ti");
    EXPECT_EQ(Access::xmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(Access::xmlEscape("Ayşe"), "Ayşe");
}

TEST(XadesHelpers, SigningTimeInUtcWithMillisecondsAndOptionalMicroseconds) {
    using namespace std::chrono;
    const DateTime base = utc(2026, 3, 1, 9, 5, 7);
    // Milliseconds are always written with three digits; microseconds appear only when the
    // sub-millisecond part is non-zero, so 45006 µs gives .045006.
    EXPECT_EQ(Access::formatSigningTime(base), "2026-03-01T09:05:07.000Z");
    EXPECT_EQ(Access::formatSigningTime(base + milliseconds(45)), "2026-03-01T09:05:07.045Z");
    EXPECT_EQ(Access::formatSigningTime(base + microseconds(45'006)), "2026-03-01T09:05:07.045006Z");
    EXPECT_EQ(Access::formatSigningTime(base + microseconds(1)), "2026-03-01T09:05:07.000001Z");
}

// Accepts either case, leading zeros and a minus sign, with no width limit; empty text, a lone
// minus, non-hex digits, a 0x prefix or a leading space raise CertificateParseError.
TEST(XadesHelpers, SerialHexToDecimal) {
    const struct {
        const char* hex;
        const char* decimal;
    } cases[] = {
        {"A1B", "2587"},
        {"0", "0"},
        {"00FF", "255"},
        {"-7B", "-123"},
        {"ffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211455"},
    };
    for (const auto& c : cases) EXPECT_EQ(Access::serialToDecimal(c.hex), c.decimal) << c.hex;
    for (const char* bad : {"", "-", "12G", "0x1F", " 1"})
        EXPECT_THROW(Access::serialToDecimal(bad), CertificateParseError) << bad;
}

}  // namespace
}  // namespace korvessa::crypto
