/*
 * Checks the two-phase CMS SignedData builder. Phase one digests the signed attributes; phase two
 * wraps an externally made signature into a detached ContentInfo. RSA and P-256 keys are generated
 * once with their own certificates, and a helper runs both phases with OpenSSL signing in place of
 * a token. Results are checked three ways: by OpenSSL's CMS_verify, by walking the DER with the
 * project reader, and by the project's CmsParser and CmsVerifier. Private builder helpers are
 * reached through a befriended access struct, and ECDSA raw-to-DER conversion, context tagging and
 * length headers are covered too.
 */
#include "core/cms/cms_builder.h"

#include <openssl/cms.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/cms/cms_parser.h"
#include "core/cms/cms_util.h"
#include "core/cms/cms_verifier.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "core/der/der_writer.h"
#include "support/long_form_lengths.h"
#include "support/openssl_test_pki.h"

namespace korvessa::crypto {

// Reaches the builder's private helpers (befriended in cms_builder.h).
struct CmsBuilderTestAccess {
    static Bytes buildSignedAttributes(ByteView digest, HashAlgorithm h, ByteView cert, std::optional<DateTime> t) {
        // The private helper takes the digest OID and the algorithm as separate arguments;
        // deriving the OID from h here keeps the two consistent in every test.
        return CmsBuilder::_buildSignedAttributes(digest, oid(h), h, cert, t);
    }
    static Bytes tagImplicit(unsigned n, ByteView e) { return CmsBuilder::_tagImplicit(n, e); }
    static Bytes tagExplicit(ByteView e) { return CmsBuilder::_tagExplicit(e); }
    static Bytes extractSerial(ByteView cert) { return CmsBuilder::_extractSerial(cert); }
    static Bytes extractIssuerDer(ByteView cert) { return CmsBuilder::_extractIssuerDer(cert); }
    static std::string signatureAlgorithmOid(ByteView cert, HashAlgorithm h) {
        return CmsBuilder::_signatureAlgorithmOid(cert, h);
    }
};

namespace {

using Access = CmsBuilderTestAccess;

using CmsPtr = CHandle<CMS_ContentInfo, CMS_ContentInfo_free>;

// Midnight of the given calendar day plus the hours, minutes and seconds, as a system-clock time
// point; larger hour or minute values simply carry into the next unit.
DateTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Decodes every top-level element of content in order and throws on the first malformed one, so a
// broken encoding ends the test instead of yielding a partial list; the elements view content's
// bytes, which must outlive them.
std::vector<der::Element> children(ByteView content) {
    std::vector<der::Element> out;
    der::Reader r(content);
    while (!r.empty()) {
        der::Element e;
        if (!r.readElement(e)) throw std::runtime_error("malformed DER in test input");
        out.push_back(e);
    }
    return out;
}

// Accepts only an encoding that is exactly one element, per der::parseSingle, and throws otherwise
// so trailing or missing bytes cannot go unnoticed.
der::Element single(ByteView encoding) {
    auto e = der::parseSingle(encoding);
    if (!e) throw std::runtime_error("not one DER element");
    return *e;
}

// A wrong tag is reported but decoding is still attempted; an undecodable OID comes back as "?",
// which fails the caller's comparison with a readable value.
std::string oidOf(const der::Element& e) {
    EXPECT_EQ(e.tag, der::tag::kOid);
    return der::decodeOid(e.content).value_or("?");
}

// An AlgorithmIdentifier must be a SEQUENCE holding only its OID.
std::string bareAlgorithmOid(const der::Element& algorithmIdentifier) {
    EXPECT_EQ(algorithmIdentifier.tag, der::tag::kSequence);
    const auto fields = children(algorithmIdentifier.content);
    // A second child, such as a NULL parameters field, makes the size 2 and fails here; the OID is
    // still returned so the caller's own check runs too.
    EXPECT_EQ(fields.size(), 1u) << "AlgorithmIdentifier carries parameters";
    // An empty SEQUENCE gives an empty string, which no expected OID matches.
    return fields.empty() ? "" : oidOf(fields[0]);
}

// Copies the element's whole encoding, tag and length octets included, so tests compare complete
// TLVs rather than only contents.
Bytes view(const der::Element& e) { return Bytes(e.encoding.begin(), e.encoding.end()); }

// The parts of a built ContentInfo that the tests look at; the elements view
// the bytes it keeps.
struct Parsed {
    // Held on the heap and shared, so copying or moving a Parsed keeps one buffer at one address,
    // which the element views below point into.
    std::shared_ptr<const Bytes> der;
    // Children of the SignedData SEQUENCE: version, digestAlgorithms, encapContentInfo,
    // certificates and signerInfos.
    std::vector<der::Element> signedData;
    // Fields of the single SignerInfo: six without unsigned attributes, seven with them.
    std::vector<der::Element> signerInfo;
};

// Descends ContentInfo, its [0] wrapper, the SignedData and the signerInfos SET. EXPECT checks
// report a wrong shape, while at() throws if a level is short, so a test stops with an exception
// rather than indexing past a vector.
Parsed parse(Bytes cms) {
    Parsed p;
    p.der = std::make_shared<const Bytes>(std::move(cms));
    const auto contentInfo = children(single(*p.der).content);
    EXPECT_EQ(contentInfo.size(), 2u);
    EXPECT_EQ(oidOf(contentInfo.at(0)), "1.2.840.113549.1.7.2");
    // 0xA0 is the context-specific constructed [0] that wraps the SignedData.
    EXPECT_EQ(contentInfo.at(1).tag, 0xA0);
    const auto signedData = children(contentInfo.at(1).content);
    EXPECT_EQ(signedData.size(), 1u);
    p.signedData = children(signedData.at(0).content);
    // Five fields means no crls field is written, only certificates under [0].
    EXPECT_EQ(p.signedData.size(), 5u);
    const auto signerInfos = children(p.signedData.at(4).content);
    // children would already have thrown on malformed content, so checking the tag after decoding
    // loses nothing.
    EXPECT_EQ(p.signedData.at(4).tag, der::tag::kSet);
    EXPECT_EQ(signerInfos.size(), 1u);
    p.signerInfo = children(signerInfos.at(0).content);
    return p;
}

class CmsBuilderTest : public ::testing::Test {
protected:
    // Keys are generated once for the whole suite and shared by every test, since 2048-bit RSA
    // generation is slow; sslCheck fails setup if either generation returned null.
    static void SetUpTestSuite() {
        s_rsa.reset(EVP_RSA_gen(2048));
        s_ec.reset(EVP_EC_gen("P-256"));
        test::sslCheck(s_rsa && s_ec, "key generation");
        test::CertSpec rsa;
        rsa.key = s_rsa.get();
        // A 20-octet serial with its top bit set: its INTEGER needs a leading
        // 0x00, which the sid must reproduce for a verifier to find the signer.
        rsa.serialHex = "9F00112233445566778899AABBCCDDEEFF001122";
        // An issuer with non-ASCII and punctuation characters gives the byte-exact issuer
        // comparisons below a Name that is not plain ASCII.
        rsa.issuer = {{"C", "TR"}, {"O", "Güven & O'Brien A.Ş."}, {"CN", "Test CA"}};
        s_rsaCert = test::makeCertificate(rsa);
        test::CertSpec ec;
        ec.key = s_ec.get();
        // A one-octet serial with its top bit clear needs no leading 0x00, the counterpart of the
        // RSA case.
        ec.serialHex = "7B";
        s_ecCert = test::makeCertificate(ec);
    }
    // Only the keys are released; the certificate bytes stay in the static vectors.
    static void TearDownTestSuite() {
        s_rsa.reset();
        s_ec.reset();
    }

    // The two-phase flow as the signing step runs it, with OpenSSL as the token.
    static Bytes signDetached(EVP_PKEY* key, const Bytes& cert, HashAlgorithm h, const Bytes& content,
                              std::optional<DateTime> t,
                              std::optional<ByteView> token = std::nullopt) {
        // The content digest is computed here; both builder phases receive only this digest, never
        // the content.
        const Bytes contentDigest = computeHash(content, h);
        // Phase one: the digest of the DER signed attributes built from the content digest,
        // certificate and optional time; this digest is what the key signs.
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, h, cert, t);
        Bytes signature = test::signLikeToken(key, h, toSign);
        // For EC keys the signLikeToken output goes through rawEcdsaToDer, which takes r and s
        // concatenated and yields the DER SEQUENCE of two INTEGERs that CMS carries; RSA
        // signatures are used unchanged.
        if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) signature = CmsBuilder::rawEcdsaToDer(signature);
        // Phase two must get the same digest, algorithm, certificate and time as phase one, or the
        // signed attributes it embeds differ from those whose digest was signed and verification
        // fails.
        return CmsBuilder::buildSignedData(contentDigest, h, signature, cert, t, token);
    }

    // Static so the suite-level setup fills them once; their definitions follow the class.
    static EvpPkey s_rsa, s_ec;
    static Bytes s_rsaCert, s_ecCert;
};
EvpPkey CmsBuilderTest::s_rsa, CmsBuilderTest::s_ec;
Bytes CmsBuilderTest::s_rsaCert, CmsBuilderTest::s_ecCert;

using namespace std::string_view_literals;
// The string_view literal keeps the embedded NUL in the length. The CR LF, NUL and 0xFF octets are
// ones a text-mode or C-string path would alter, so binary verification below notices any such
// change.
const Bytes kContent = toBytes("%PDF-1.7\nsigned content\r\n\x00\xff"sv);
// Whole seconds only, so the signing time written from it is exact.
const DateTime kTime = utc(2026, 12, 15, 11, 8, 35);

// OpenSSL finds the signer by issuer and serial among the embedded
// certificates, checks messageDigest against the content and the signature
// against the re-tagged signed attributes.
TEST_F(CmsBuilderTest, OpenSslVerifiesDetachedSignature_ForEachKeyAndDigest) {
    const struct {
        const char* name;
        EVP_PKEY* key;
        const Bytes* cert;
        HashAlgorithm hash;
    } cases[] = {
        {"RSA SHA-256", s_rsa.get(), &s_rsaCert, HashAlgorithm::sha256},
        {"RSA SHA-384", s_rsa.get(), &s_rsaCert, HashAlgorithm::sha384},
        {"RSA SHA-512", s_rsa.get(), &s_rsaCert, HashAlgorithm::sha512},
        {"EC SHA-256", s_ec.get(), &s_ecCert, HashAlgorithm::sha256},
        {"EC SHA-384", s_ec.get(), &s_ecCert, HashAlgorithm::sha384},
        {"EC SHA-512", s_ec.get(), &s_ecCert, HashAlgorithm::sha512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cms = signDetached(c.key, *c.cert, c.hash, kContent, kTime);
        const unsigned char* p = cms.data();
        // d2i advances p past the bytes it decoded, which the next check relies on.
        CmsPtr parsed(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size())));
        ASSERT_NE(parsed, nullptr);
        // p at the very end shows the builder wrote one ContentInfo and no trailing bytes.
        EXPECT_EQ(p, cms.data() + cms.size());
        Bio content(BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size())));
        // With no trust store and CMS_NO_SIGNER_CERT_VERIFY, only the signer lookup, messageDigest
        // and signature are checked, not the certificate chain; CMS_BINARY keeps the content's
        // line endings untranslated.
        EXPECT_EQ(CMS_verify(parsed.get(), nullptr, nullptr, content.get(), nullptr,
                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY),
                  1);
        // Calls can leave entries on OpenSSL's error queue; clearing it keeps them from leaking
        // into the next case or test.
        ERR_clear_error();

        // and rejects other content
        const Bytes other = toBytes("%PDF-1.7\nsigned content\r\n\x00\xfe"sv);
        // other differs from kContent only in its final octet.
        Bio otherContent(BIO_new_mem_buf(other.data(), static_cast<int>(other.size())));
        // CMS_verify returns 1 only on success, so any other value means rejection.
        EXPECT_NE(CMS_verify(parsed.get(), nullptr, nullptr, otherContent.get(), nullptr,
                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY),
                  1);
        ERR_clear_error();
    }
}

TEST_F(CmsBuilderTest, SignedData_HoldsOnlyTheSignerCertificateAndBareAlgorithms) {
    const struct {
        const char* name;
        const Bytes* cert;
        HashAlgorithm hash;
        const char* digestOid;
        const char* signatureOid;
    } cases[] = {
        {"RSA SHA-256", &s_rsaCert, HashAlgorithm::sha256, "2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
        {"RSA SHA-384", &s_rsaCert, HashAlgorithm::sha384, "2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
        {"RSA SHA-512", &s_rsaCert, HashAlgorithm::sha512, "2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
        {"EC SHA-256", &s_ecCert, HashAlgorithm::sha256, "2.16.840.1.101.3.4.2.1", "1.2.840.10045.4.3.2"},
        {"EC SHA-384", &s_ecCert, HashAlgorithm::sha384, "2.16.840.1.101.3.4.2.2", "1.2.840.10045.4.3.3"},
        {"EC SHA-512", &s_ecCert, HashAlgorithm::sha512, "2.16.840.1.101.3.4.2.3", "1.2.840.10045.4.3.4"},
    };
    // The signature value is never checked cryptographically here; any octets show that the
    // builder copies it verbatim.
    const Bytes signature = toBytes("signature value");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes digest = computeHash(kContent, c.hash);
        const Parsed p = parse(CmsBuilder::buildSignedData(digest, c.hash, signature, *c.cert, kTime));

        // version, digestAlgorithms, encapContentInfo without eContent, certificates, signerInfos
        EXPECT_EQ(view(p.signedData[0]), (Bytes{0x02, 0x01, 0x01}));
        // One digest algorithm, with no parameters.
        const auto digestAlgorithms = children(p.signedData[1].content);
        ASSERT_EQ(digestAlgorithms.size(), 1u);
        EXPECT_EQ(bareAlgorithmOid(digestAlgorithms[0]), c.digestOid);
        const auto encap = children(p.signedData[2].content);
        ASSERT_EQ(encap.size(), 1u);
        // encapContentInfo holds only eContentType id-data and no eContent, which makes the
        // signature detached.
        EXPECT_EQ(oidOf(encap[0]), "1.2.840.113549.1.7.1");
        EXPECT_EQ(p.signedData[3].tag, 0xA0);
        // The certificates [0] field contains exactly the signer's certificate bytes and nothing
        // else.
        EXPECT_EQ(Bytes(p.signedData[3].content.begin(), p.signedData[3].content.end()), *c.cert);

        ASSERT_EQ(p.signerInfo.size(), 6u);
        // Version 1 goes with an issuerAndSerialNumber sid.
        EXPECT_EQ(view(p.signerInfo[0]), (Bytes{0x02, 0x01, 0x01}));
        const auto sid = children(p.signerInfo[1].content);
        ASSERT_EQ(sid.size(), 2u);
        EXPECT_EQ(view(sid[0]), Access::extractIssuerDer(*c.cert));
        // The serial is compared on its INTEGER content against what extractSerial reads from the
        // certificate.
        EXPECT_EQ(Bytes(sid[1].content.begin(), sid[1].content.end()), Access::extractSerial(*c.cert));
        EXPECT_EQ(bareAlgorithmOid(p.signerInfo[2]), c.digestOid);
        EXPECT_EQ(p.signerInfo[3].tag, 0xA0);
        // The signature algorithm follows both key type and hash, again without parameters, so the
        // RSA OIDs carry no NULL.
        EXPECT_EQ(bareAlgorithmOid(p.signerInfo[4]), c.signatureOid);
        EXPECT_EQ(p.signerInfo[5].tag, der::tag::kOctetString);
        EXPECT_EQ(Bytes(p.signerInfo[5].content.begin(), p.signerInfo[5].content.end()), signature);
    }
}

TEST_F(CmsBuilderTest, SignedAttributes_UnderTagZeroAreTheBytesWhoseDigestWasSigned) {
    for (const HashAlgorithm h : {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
        SCOPED_TRACE(toString(h));
        const Bytes digest = computeHash(kContent, h);
        const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(digest, h, s_rsaCert, kTime);
        const Parsed p = parse(CmsBuilder::buildSignedData(digest, h, toBytes("sig"), s_rsaCert, kTime));

        // The full [0] IMPLICIT element as embedded in the SignerInfo.
        const Bytes embedded = view(p.signerInfo[3]);
        const Bytes set = Access::buildSignedAttributes(digest, h, s_rsaCert, kTime);
        // Equal sizes mean equal length octets, so only the first octet may differ: 0xA0 when
        // embedded, 0x31 in the SET that was hashed.
        ASSERT_EQ(embedded.size(), set.size());
        EXPECT_EQ(embedded[0], 0xA0);
        EXPECT_EQ(set[0], 0x31);
        EXPECT_TRUE(std::equal(embedded.begin() + 1, embedded.end(), set.begin() + 1));
        // Hashing the embedded form through getSignedAttributesHash gives the phase-one digest, as
        // does hashing the SET directly, so the function hashes the SET-tagged bytes.
        EXPECT_EQ(CmsBuilder::getSignedAttributesHash(embedded, h), toSign);
        EXPECT_EQ(computeHash(set, h), toSign);
    }
}

TEST_F(CmsBuilderTest, SignedAttributes_FourInOrderWithSigningCertificateV2) {
    const HashAlgorithm h = HashAlgorithm::sha384;
    const Bytes digest = computeHash(kContent, h);
    const Bytes set = Access::buildSignedAttributes(digest, h, s_rsaCert, kTime);
    const auto attributes = children(single(set).content);
    ASSERT_EQ(attributes.size(), 4u);

    // contentType, signingTime, messageDigest and signingCertificateV2, checked in exactly this
    // order.
    const char* expectedOids[] = {"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.5", "1.2.840.113549.1.9.4",
                                  "1.2.840.113549.1.9.16.2.47"};
    std::vector<der::Element> values;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expectedOids[i]);
        const auto attribute = children(attributes[i].content);
        // Each Attribute is a SEQUENCE of its type OID and a SET of values, here always holding
        // one value.
        ASSERT_EQ(attribute.size(), 2u);
        EXPECT_EQ(oidOf(attribute[0]), expectedOids[i]);
        ASSERT_EQ(attribute[1].tag, der::tag::kSet);
        const auto set1 = children(attribute[1].content);
        ASSERT_EQ(set1.size(), 1u);
        values.push_back(set1[0]);
    }
    EXPECT_EQ(oidOf(values[0]), "1.2.840.113549.1.7.1");
    // Signing time as UTCTime of kTime, compared as a complete TLV.
    EXPECT_EQ(view(values[1]), der::build([](der::Writer& w) { w.element(der::tag::kUtcTime, asBytes("261215110835Z")); }));
    EXPECT_EQ(values[2].tag, der::tag::kOctetString);
    EXPECT_EQ(Bytes(values[2].content.begin(), values[2].content.end()), digest);

    //   SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2 }
    const auto signingCertificate = children(values[3].content);
    ASSERT_EQ(signingCertificate.size(), 1u) << "no policies follow the certs";
    // certs holds one ESSCertIDv2, for the signer certificate.
    const auto certs = children(signingCertificate[0].content);
    ASSERT_EQ(certs.size(), 1u);
    const auto certId = children(certs[0].content);
    // hashAlgorithm, certHash and issuerSerial are all present.
    ASSERT_EQ(certId.size(), 3u);
    // The certificate hash uses the signing digest, SHA-384 here, over the certificate's whole
    // DER.
    EXPECT_EQ(bareAlgorithmOid(certId[0]), "2.16.840.1.101.3.4.2.2");
    EXPECT_EQ(Bytes(certId[1].content.begin(), certId[1].content.end()), sha384(s_rsaCert));
    const auto issuerSerial = children(certId[2].content);
    ASSERT_EQ(issuerSerial.size(), 2u);
    const auto generalNames = children(issuerSerial[0].content);
    ASSERT_EQ(generalNames.size(), 1u);
    // 0xA4 is the directoryName GeneralName [4], wrapping the issuer Name exactly as
    // extractIssuerDer returns it.
    EXPECT_EQ(generalNames[0].tag, 0xA4);
    EXPECT_EQ(Bytes(generalNames[0].content.begin(), generalNames[0].content.end()),
              Access::extractIssuerDer(s_rsaCert));
    // The ESS issuerSerial carries the same leading 0x00 as the sid.
    EXPECT_EQ(Bytes(issuerSerial[1].content.begin(), issuerSerial[1].content.end()),
              *fromHex("009f00112233445566778899aabbccddeeff001122"));
}

// The PAdES baseline form: no signing-time attribute (the PDF's /M holds
// the time), the signing certificate still signed, and OpenSSL verifies the
// three attributes that were signed.
TEST_F(CmsBuilderTest, SignedAttributes_WithoutATime_LeaveOutSigningTimeOnly) {
    for (const auto& [key, cert] : {std::pair{s_rsa.get(), &s_rsaCert}, std::pair{s_ec.get(), &s_ecCert}}) {
        SCOPED_TRACE(cert == &s_rsaCert ? "RSA" : "EC");
        const HashAlgorithm h = HashAlgorithm::sha256;
        // No time given, so the attribute set is built without signingTime.
        const Bytes set = Access::buildSignedAttributes(sha256(kContent), h, *cert, std::nullopt);
        std::vector<std::string> oids;
        for (const auto& a : children(single(set).content)) oids.push_back(oidOf(children(a.content).at(0)));
        // Only signingTime is gone; the other three keep their order.
        EXPECT_EQ(oids, (std::vector<std::string>{"1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4",
                                                  "1.2.840.113549.1.9.16.2.47"}));

        // The two-phase flow without a time still yields a signature OpenSSL accepts.
        const Bytes cms = signDetached(key, *cert, h, kContent, std::nullopt);
        const unsigned char* p = cms.data();
        CmsPtr parsed(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cms.size())));
        ASSERT_NE(parsed, nullptr);
        Bio content(BIO_new_mem_buf(kContent.data(), static_cast<int>(kContent.size())));
        EXPECT_EQ(CMS_verify(parsed.get(), nullptr, nullptr, content.get(), nullptr,
                             CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY),
                  1);
        ERR_clear_error();
    }
}

TEST_F(CmsBuilderTest, SigningCertificateV2_NamesTheHashAlgorithmForSha256Too) {
    const Bytes set = Access::buildSignedAttributes(sha256(kContent), HashAlgorithm::sha256, s_ecCert, kTime);
    const auto attributes = children(single(set).content);
    ASSERT_EQ(attributes.size(), 4u);
    // Descends the attribute, its value SET, SigningCertificateV2 and its certs SEQUENCE; value[0]
    // is certs, whose first child is the ESSCertIDv2.
    const auto value = children(children(children(attributes[3].content)[1].content)[0].content);
    const auto certId = children(children(value[0].content)[0].content);
    ASSERT_EQ(certId.size(), 3u);
    // The hashAlgorithm field is written for SHA-256 as well, so the ESSCertIDv2 still has three
    // fields.
    EXPECT_EQ(bareAlgorithmOid(certId[0]), "2.16.840.1.101.3.4.2.1");
}

TEST_F(CmsBuilderTest, SigningTime_AlwaysUtcTimeWithWholeSeconds) {
    // 999 extra milliseconds are dropped, not rounded up, so the second stays; the other cases
    // give two-digit years on both sides of the century change.
    const struct {
        DateTime time;
        const char* text;
    } cases[] = {
        {utc(2055, 3, 1, 10, 0, 0), "550301100000Z"},  // from 2050 on still UTCTime
        {utc(2026, 12, 15, 11, 8, 35) + std::chrono::milliseconds(999), "261215110835Z"},
        {utc(1999, 12, 31, 23, 59, 59), "991231235959Z"},
        {utc(2000, 1, 1), "000101000000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes set = Access::buildSignedAttributes(sha256(kContent), HashAlgorithm::sha256, s_ecCert, c.time);
        // With a time given, the second attribute is signingTime; its second child is the value
        // SET.
        const auto signingTime = children(children(single(set).content)[1].content);
        const auto value = children(signingTime[1].content);
        EXPECT_EQ(value[0].tag, der::tag::kUtcTime);
        EXPECT_EQ(toString(value[0].content), c.text);
    }
}

TEST_F(CmsBuilderTest, BuildSignedData_SameInputsGiveSameBytes) {
    const Bytes digest = sha256(kContent);
    const Bytes sig = toBytes("sig");
    const Bytes first = CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, sig, s_rsaCert, kTime);
    // Output depends only on the inputs, so running phase two separately reproduces the attributes
    // phase one digested.
    EXPECT_EQ(CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, sig, s_rsaCert, kTime), first);
    // Fractions of a second are not written, so they cannot make the second
    // phase differ from the first; a whole second does.
    EXPECT_EQ(CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, sig, s_rsaCert,
                                          kTime + std::chrono::milliseconds(750)),
              first);
    // One whole second changes the UTCTime text and therefore the bytes.
    EXPECT_NE(CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, sig, s_rsaCert,
                                          kTime + std::chrono::seconds(1)),
              first);
}

TEST_F(CmsBuilderTest, TimestampToken_IsTheSeventhChildAsUnsignedAttribute) {
    // Any single DER element stands in for the token here; the integration
    // test embeds a real one from `openssl ts -reply`.
    const Bytes token = der::build([](der::Writer& w) {
        // A ContentInfo-shaped SEQUENCE is enough, since the token is only embedded as one
        // complete element.
        w.sequence([](der::Writer& s) {
            s.oid("1.2.840.113549.1.7.2");
            s.explicitTag(0, [](der::Writer& c) { c.octetString(toBytes("token body")); });
        });
    });
    const Bytes cms = CmsBuilder::buildSignedData(sha256(kContent), HashAlgorithm::sha256, toBytes("sig"), s_ecCert,
                                                  kTime, ByteView(token));
    const Parsed p = parse(cms);
    // unsignedAttrs follows the signature as the seventh field.
    ASSERT_EQ(p.signerInfo.size(), 7u);
    // 0xA1 is the [1] IMPLICIT SET of unsigned attributes.
    EXPECT_EQ(p.signerInfo[6].tag, 0xA1);
    const auto attributes = children(p.signerInfo[6].content);
    ASSERT_EQ(attributes.size(), 1u);
    const auto attribute = children(attributes[0].content);
    ASSERT_EQ(attribute.size(), 2u);
    // The timeStampToken attribute type, holding the token as its single value.
    EXPECT_EQ(oidOf(attribute[0]), "1.2.840.113549.1.9.16.2.14");
    const auto values = children(attribute[1].content);
    ASSERT_EQ(values.size(), 1u);
    // The token is embedded byte for byte.
    EXPECT_EQ(view(values[0]), token);

    // The unsigned attribute does not touch what was signed.
    const Parsed without = parse(
        CmsBuilder::buildSignedData(sha256(kContent), HashAlgorithm::sha256, toBytes("sig"), s_ecCert, kTime));
    EXPECT_EQ(view(p.signerInfo[3]), view(without.signerInfo[3]));
}

TEST_F(CmsBuilderTest, Errors_UnreadableCertificateOrTokenRaise) {
    // The certificate minus its last octet, so its outer length overruns the input.
    Bytes truncated(s_rsaCert.begin(), s_rsaCert.end() - 1);
    // Well-formed DER that is not a certificate: the tbsCertificate holds only an INTEGER.
    const Bytes notCertificate = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& s) { s.sequence([](der::Writer& tbs) { tbs.integer(std::uint64_t{1}); }); });
    });
    const Bytes digest = sha256(kContent);
    for (const Bytes& cert : {truncated, notCertificate}) {
        // Both phases reject it with CmsBuildError, so a bad certificate fails before anything is
        // signed.
        EXPECT_THROW(CmsBuilder::computeSignedAttributesDigest(digest, HashAlgorithm::sha256, cert, kTime),
                     CmsBuildError);
        EXPECT_THROW(CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, toBytes("s"), cert, kTime),
                     CmsBuildError);
    }

    // SEQUENCE { NULL }, one complete element.
    const Bytes element = der::build([](der::Writer& w) { w.sequence([](der::Writer& s) { s.null(); }); });
    Bytes twoElements = element;
    twoElements.insert(twoElements.end(), element.begin(), element.end());
    const Bytes cut(element.begin(), element.end() - 1);
    // The token must be exactly one complete element: two concatenated, one cut short and an empty
    // token each raise.
    for (const Bytes& token : {twoElements, cut, Bytes{}}) {
        EXPECT_THROW(CmsBuilder::buildSignedData(digest, HashAlgorithm::sha256, toBytes("s"), s_rsaCert, kTime,
                                                 ByteView(token)),
                     CmsBuildError);
    }
}

// A certificate as a card stores it (padded to its file's size, or with
// long-form lengths) signs like any other: the SignedData carries the
// certificate itself in DER, which the ESS binding covers, the issuer Name
// in the signed attributes is DER too, and binding and signature check out
// with the certificate as the SignedData carries it and as the card holds it.
TEST_F(CmsBuilderTest, PaddedOrLongFormCertificate_SignsWithTheCertificateItself) {
    Bytes padded = s_ecCert;
    // 32 zero octets after a valid certificate.
    padded.insert(padded.end(), 32, 0x00);
    const Bytes longForm = test::withLongFormLengths(s_ecCert);
    // embedded is always the DER certificate, the bytes the SignedData should carry whichever
    // stored form the builder is given.
    const struct {
        const char* name;
        const Bytes* stored;
        const Bytes* embedded;
    } cases[] = {
        {"zero padding", &padded, &s_ecCert},
        {"long-form lengths", &longForm, &s_ecCert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored form is handed to the builder as the certificate.
        const Bytes cms = signDetached(s_ec.get(), *c.stored, HashAlgorithm::sha256, kContent, kTime);
        const ParsedCms parsed = CmsParser::parse(cms);
        ASSERT_EQ(parsed.certificates.size(), 1u);
        // The SignedData carries the DER certificate, not the padded or long-form bytes.
        EXPECT_EQ(parsed.certificates[0], *c.embedded);
        ASSERT_EQ(parsed.signerInfos.size(), 1u);
        const ParsedSignerInfo& si = parsed.signerInfos[0];
        EXPECT_EQ(si.issuerDer, Access::extractIssuerDer(s_ecCert));
        // The ESS binding matches both the embedded certificate and the stored form.
        EXPECT_EQ(CmsVerifier::checkSigningCertificate(si, parsed.certificates[0]), SigningCertificateBinding::matches);
        EXPECT_EQ(CmsVerifier::checkSigningCertificate(si, *c.stored), SigningCertificateBinding::matches);
        // The messageDigest and signature also check out against the stored form.
        const CmsSignerCheck check = CmsVerifier::checkSignerOverContent(si, HashAlgorithm::sha256, kContent, *c.stored);
        EXPECT_TRUE(check.messageDigestMatches);
        EXPECT_TRUE(check.signatureValid);
    }
}

TEST_F(CmsBuilderTest, CertificateFields_FoundWithAndWithoutVersion) {
    test::CertSpec v1;
    v1.key = s_ec.get();
    // A version 1 certificate has no [0] version field, so its serial is the first field of
    // tbsCertificate.
    v1.v1 = true;
    v1.serialHex = "0102";
    v1.issuer = {{"CN", "Version One CA"}};
    const Bytes v1Cert = test::makeCertificate(v1);
    ASSERT_NE(v1Cert[4], 0xA0) << "fixture should have no version field";

    // Expected INTEGER contents: one octet for the v3 certificate, two for the v1.
    const struct {
        const char* name;
        const Bytes* cert;
        Bytes serial;
    } cases[] = {
        {"v3", &s_ecCert, {0x7B}},
        {"v1", &v1Cert, {0x01, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = c.cert->data();
        X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(c.cert->size())));
        ASSERT_NE(x, nullptr);
        unsigned char* issuer = nullptr;
        // OpenSSL's own encoding of the issuer Name is the reference; i2d allocates the buffer,
        // which is freed right after copying.
        const int len = i2d_X509_NAME(X509_get_issuer_name(x.get()), &issuer);
        const Bytes expectedIssuer(issuer, issuer + len);
        OPENSSL_free(issuer);
        EXPECT_EQ(Access::extractIssuerDer(*c.cert), expectedIssuer);
        EXPECT_EQ(Access::extractSerial(*c.cert), c.serial);
        // Both certificates hold the P-256 key, so with SHA-256 the EC signature algorithm comes
        // out for either version.
        EXPECT_EQ(Access::signatureAlgorithmOid(*c.cert, HashAlgorithm::sha256), "1.2.840.10045.4.3.2");
    }
}

TEST_F(CmsBuilderTest, SignatureAlgorithm_FallsBackToRsaForUnreadableCertificate) {
    // An empty input, non-DER text and an empty SEQUENCE give no readable key, and each yields the
    // RSA OID for the hash.
    for (const Bytes& cert : {Bytes{}, toBytes("not DER"), Bytes{0x30, 0x00}}) {
        EXPECT_EQ(Access::signatureAlgorithmOid(cert, HashAlgorithm::sha384), "1.2.840.113549.1.1.12");
    }
}

TEST(CmsBuilderEcdsa, RawToDer_MinimalIntegersThatOpenSslReadsBack) {
    // Builds a vector that starts with head and is filled up to size with fill.
    auto repeat = [](std::initializer_list<std::uint8_t> head, std::size_t size, std::uint8_t fill) {
        Bytes b(head);
        b.resize(size, fill);
        return b;
    };
    const struct {
        const char* name;
        Bytes r;
        Bytes s;
        // Octets expected in r's INTEGER content.
        std::size_t rContentLength;
    } cases[] = {
        {"r with top bit set gains a 0x00", repeat({0x80}, 32, 0x11), repeat({0x01}, 32, 0x22), 33},
        {"leading 0x00 before 0x7F is dropped", repeat({0x00, 0x7F}, 32, 0x33), repeat({0x7F}, 32, 0x44), 31},
        {"zero r is one octet", Bytes(32, 0x00), repeat({0x05}, 32, 0x55), 1},
        {"P-521 sized", repeat({0x01}, 66, 0xAB), repeat({0x00, 0x00, 0xCD}, 66, 0xEF), 66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // raw is r followed by s, each half the length, the layout rawEcdsaToDer splits.
        Bytes raw = c.r;
        raw.insert(raw.end(), c.s.begin(), c.s.end());
        const Bytes der = CmsBuilder::rawEcdsaToDer(raw);

        const auto seq = children(single(der).content);
        ASSERT_EQ(seq.size(), 2u);
        // Minimal INTEGERs: a leading 0x80 gains a 0x00 (33), 0x00 before 0x7F is stripped (31),
        // all zeros shrink to one octet, and a 66-octet r starting 0x01 stays 66.
        EXPECT_EQ(seq[0].content.size(), c.rContentLength);

        const unsigned char* p = der.data();
        // OpenSSL parses the result back, and its r and s compare numerically equal to the raw
        // halves.
        EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_NE(sig, nullptr);
        BigNum r(BN_bin2bn(c.r.data(), static_cast<int>(c.r.size()), nullptr));
        BigNum s(BN_bin2bn(c.s.data(), static_cast<int>(c.s.size()), nullptr));
        EXPECT_EQ(BN_cmp(ECDSA_SIG_get0_r(sig.get()), r.get()), 0);
        EXPECT_EQ(BN_cmp(ECDSA_SIG_get0_s(sig.get()), s.get()), 0);
    }
}

TEST(CmsBuilderEcdsa, RawToDer_OddLengthGivesSTheExtraOctet) {
    // Three octets split as one for r and two for s: 30 07, INTEGER 01, INTEGER 02 03. Empty input
    // gives two zero INTEGERs.
    EXPECT_EQ(CmsBuilder::rawEcdsaToDer(Bytes{0x01, 0x02, 0x03}), (Bytes{0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x02, 0x03}));
    EXPECT_EQ(CmsBuilder::rawEcdsaToDer(Bytes{}), (Bytes{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}));
}

TEST(CmsTagging, ImplicitAndExplicitReplaceOrWrapTheHeader) {
    // 127 is the largest short-form length; 200 takes 81 c8 and 300 takes 82 01 2c, so both long
    // forms are covered.
    for (const std::size_t contentLength : {std::size_t{5}, std::size_t{127}, std::size_t{200}, std::size_t{300}}) {
        SCOPED_TRACE(contentLength);
        const Bytes content(contentLength, 0x42);
        const Bytes set = der::build([&](der::Writer& w) { w.element(der::tag::kSet, content); });
        const Bytes implicit1 = CmsBuilderTestAccess::tagImplicit(1, set);
        Bytes expected = set;
        // Implicit tagging swaps only the first octet for [1] constructed and keeps the length
        // header.
        expected[0] = 0xA1;
        EXPECT_EQ(implicit1, expected);
        // stripContextTag removes tag and length, leaving the content.
        EXPECT_EQ(toHex(stripContextTag(implicit1)), toHex(content));

        // Explicit tagging wraps the whole SET in a new [0] header, so stripping it returns the
        // SET unchanged.
        const Bytes wrapped = CmsBuilderTestAccess::tagExplicit(set);
        EXPECT_EQ(wrapped[0], 0xA0);
        EXPECT_EQ(toHex(stripContextTag(wrapped)), toHex(set));
    }
}

TEST(CmsUtil, LengthHeaderAndStrip) {
    const struct {
        std::size_t n;
        const char* hex;
    } lengths[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {200, "81c8"}, {256, "820100"}, {65536, "83010000"}};
    // Short form up to 127, then 0x81 with one octet, 0x82 with two, 0x83 with three.
    for (const auto& c : lengths) EXPECT_EQ(toHex(lengthHeaderFor(c.n)), c.hex) << c.n;

    EXPECT_EQ(toHex(stripContextTag(Bytes{0xA0, 0x02, 0x05, 0x00})), "0500");
    // A long-form length is accepted even where the short form would fit.
    EXPECT_EQ(toHex(stripContextTag(Bytes{0xA0, 0x81, 0x01, 0x05})), "05");
    EXPECT_EQ(toHex(stripContextTag(Bytes{0xA0, 0x00})), "");
    // Empty input, a lone tag, a length promising two octets with one present, and a 0xFF length
    // octet all throw der::DerError.
    for (const Bytes& shortInput : {Bytes{}, Bytes{0xA0}, Bytes{0xA0, 0x82, 0x01}, Bytes{0xA0, 0xFF}}) {
        EXPECT_THROW(stripContextTag(shortInput), der::DerError) << toHex(shortInput);
    }
}

}  // namespace
}  // namespace korvessa::crypto
