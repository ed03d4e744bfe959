/*
 * Checks CmsParser, which turns a CMS ContentInfo holding SignedData into its certificates and
 * per-signer fields. Inputs come from three places: fixture files made by openssl cms -sign for
 * several keys and digests (with and without signed attributes, and streamed BER), CMS built by
 * CmsBuilder, and DER assembled by hand with small TLV helpers. A BER rewriter turns a DER fixture
 * into indefinite or four-octet lengths to show the result does not depend on length form. A fuzz
 * seed corpus is generated and parsed, and the final test pins the exact text of the parser's
 * error messages.
 */
#include "core/cms/cms_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cms/cms_builder.h"
#include "core/crypto/digest.h"
#include "core/der/der_reader.h"
#include "unit/cms/openssl_cms_fixture.h"
#include "support/openssl_test_pki.h"
#include "support/temp_dir.h"

namespace korvessa::crypto {
namespace {

// Well-known OIDs: the signedData and data content types, the messageDigest, signingTime and
// timeStampToken attributes, and SHA-256.
constexpr const char* kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr const char* kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kSha256Oid = "2.16.840.1.101.3.4.2.1";

// ---- hand-made DER ----------------------------------------------------------

Bytes tlv(std::uint8_t tag, const std::vector<Bytes>& parts) {
    // Concatenates parts as the content and prefixes a one-octet tag and der::encodeLength's
    // length, so every helper below builds DER with computed lengths.
    Bytes content;
    for (const Bytes& p : parts) content.insert(content.end(), p.begin(), p.end());
    Bytes out{tag};
    const Bytes length = der::encodeLength(content.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
// fromHex's result is dereferenced unchecked, so only valid hex literals are passed.
Bytes hex(std::string_view h) { return *fromHex(h); }
Bytes seq(const std::vector<Bytes>& parts) { return tlv(0x30, parts); }
Bytes set(const std::vector<Bytes>& parts) { return tlv(0x31, parts); }
// Takes a by value and appends b to it.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Constructed context tag [n]; n must stay below 31 to fit the single tag octet.
Bytes ctx(unsigned n, const std::vector<Bytes>& parts) { return tlv(static_cast<std::uint8_t>(0xA0 | n), parts); }
Bytes oidElement(std::string_view dotted) { return tlv(0x06, {der::encodeOid(dotted)}); }
Bytes octets(const Bytes& content) { return tlv(0x04, {content}); }
// The caller picks the string or time type: 0x0C UTF8String, 0x13 PrintableString, 0x17 UTCTime,
// 0x18 GeneralizedTime.
Bytes text(std::uint8_t tag, std::string_view s) { return tlv(tag, {toBytes(s)}); }
// An Attribute: the type OID and a SET of values, which may be empty.
Bytes attribute(std::string_view type, const std::vector<Bytes>& values) {
    return seq({oidElement(type), set(values)});
}

const Bytes kVersion = tlv(0x02, {hex("01")});
const Bytes kIssuer = seq({set({seq({oidElement("2.5.4.3"), text(0x0C, "Hand CA")})})});
// Serial content 00 a1: the 0x00 keeps the INTEGER positive because 0xA1 has its top bit set.
const Bytes kSerial = tlv(0x02, {hex("00a1")});
const Bytes kSid = seq({kIssuer, kSerial});
// SHA-256 AlgorithmIdentifier without parameters; the RSA one below carries a NULL.
const Bytes kSha256 = seq({oidElement(kSha256Oid)});
const Bytes kRsaSha256 = seq({oidElement("1.2.840.113549.1.1.11"), tlv(0x05, {})});
const Bytes kSignature = octets(hex("0102030405"));

// The [0] signedAttrs field appears only for a non-empty list, so signerInfo() has five fields;
// trailing goes after the signature, for unsigned attributes or deliberate junk.
Bytes signerInfo(const std::vector<Bytes>& signedAttributes = {}, const std::vector<Bytes>& trailing = {}) {
    std::vector<Bytes> fields = {kVersion, kSid, kSha256};
    if (!signedAttributes.empty()) fields.push_back(ctx(0, signedAttributes));
    fields.push_back(kRsaSha256);
    fields.push_back(kSignature);
    fields.insert(fields.end(), trailing.begin(), trailing.end());
    return seq(fields);
}

// SignedData: version, digestAlgorithms, encapContentInfo, `optional`, then
// `signerInfos`.
Bytes signedData(const std::vector<Bytes>& optional, const Bytes& signerInfos) {
    // Version 1, one digest algorithm, and an encapContentInfo with only eContentType id-data.
    std::vector<Bytes> fields = {kVersion, set({kSha256}), seq({oidElement(kDataOid)})};
    fields.insert(fields.end(), optional.begin(), optional.end());
    fields.push_back(signerInfos);
    return seq(fields);
}
Bytes contentInfo(const Bytes& signedDataElement) { return seq({oidElement(kSignedDataOid), ctx(0, {signedDataElement})}); }
// No certificates and one SignerInfo.
Bytes cmsWithSigner(const Bytes& signer) { return contentInfo(signedData({}, set({signer}))); }

// ---- BER forms of DER input -------------------------------------------------

enum class LengthForm { indefinite, fourOctets };

// Every constructed element with an indefinite length (end-of-contents
// after its children), or every length in the 0x84 four-octet long form.
Bytes rewriteLengths(ByteView input, LengthForm form) {
    Bytes out;
    der::Reader r(input);
    while (!r.empty()) {
        der::Element e;
        // Input must be DER; only the project's own fixtures are rewritten.
        if (!r.readElement(e)) throw std::runtime_error("test input is not DER");
        out.push_back(e.tag);
        // Bit 0x20 of the tag marks a constructed element, whose children are rewritten
        // recursively; primitive contents are copied unchanged.
        const bool constructed = (e.tag & 0x20) != 0;
        const Bytes content = constructed ? rewriteLengths(e.content, form) : Bytes(e.content.begin(), e.content.end());
        if (form == LengthForm::indefinite && constructed) {
            // 0x80 opens an indefinite length, closed by two zero end-of-contents octets after the
            // children.
            out.push_back(0x80);
            out.insert(out.end(), content.begin(), content.end());
            out.push_back(0x00);
            out.push_back(0x00);
        } else {
            const std::size_t n = content.size();
            // The four-octet form applies to every element, primitives too, as 0x84 and the length
            // big-endian; under the indefinite form primitives keep der::encodeLength's length, as
            // indefinite length is for constructed elements only.
            const Bytes length = form == LengthForm::fourOctets
                                     ? Bytes{0x84, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                             std::uint8_t(n)}
                                     : der::encodeLength(n);
            out.insert(out.end(), length.begin(), length.end());
            out.insert(out.end(), content.begin(), content.end());
        }
    }
    return out;
}

// ---- certificate fields the signer info must name ---------------------------

struct CertificateId {
    Bytes issuer;
    Bytes serial;
};
// Walks Certificate to tbsCertificate, skips the optional [0] version, takes the serial INTEGER,
// skips the signature AlgorithmIdentifier and takes the issuer Name. The issuer keeps its full
// encoding and the serial only its content, the forms ParsedSignerInfo holds.
CertificateId idOf(ByteView certificateDer) {
    der::Reader input(certificateDer), certificate, tbs;
    der::Element serial, issuer;
    if (!input.readSequence(certificate) || !certificate.readSequence(tbs) ||
        !tbs.skipOptional(der::tag::contextConstructed(0)) || !tbs.readTagged(der::tag::kInteger, serial) ||
        !tbs.skip() || !tbs.readTagged(der::tag::kSequence, issuer))
        throw std::runtime_error("test certificate unreadable");
    return {Bytes(issuer.encoding.begin(), issuer.encoding.end()), Bytes(serial.content.begin(), serial.content.end())};
}

HashAlgorithm hashNamed(const std::string& md) {
    // Any name other than sha256 or sha384 maps to SHA-512.
    return md == "sha256" ? HashAlgorithm::sha256 : md == "sha384" ? HashAlgorithm::sha384 : HashAlgorithm::sha512;
}

std::string expectedSignatureOid(const std::string& key, const std::string& md) {
    if (key == "rsa") return "1.2.840.113549.1.1.1";  // OpenSSL names the key algorithm, not rsa-with-SHA-x
    // Every non-RSA key, brainpool included, expects the ECDSA OID for the digest.
    return md == "sha256" ? "1.2.840.10045.4.3.2" : md == "sha384" ? "1.2.840.10045.4.3.3" : "1.2.840.10045.4.3.4";
}

// Where `needle` occurs in `haystack`; npos when nowhere.
std::size_t find(ByteView haystack, ByteView needle) {
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    // npos, the largest size_t, stands for not found.
    return it == haystack.end() ? std::string::npos : static_cast<std::size_t>(it - haystack.begin());
}

DateTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Fixture names are built as key-digest.p7s from these lists, so each key is tried with each
// digest.
const char* const kKeys[] = {"rsa", "p256", "p384", "p521", "brainpool"};
const char* const kDigests[] = {"sha256", "sha384", "sha512"};

// ---- signatures made by openssl cms -sign -----------------------------------

TEST(CmsParserOpenSsl, SignedAttributes_EveryFieldForEachKeyAndDigest) {
    const Bytes content = test::opensslCmsFile("content.bin");
    const Bytes caDer = test::opensslCmsFile("ca.der");
    for (const std::string key : kKeys) {
        const Bytes signerDer = test::opensslCmsFile(key + ".der");
        // The issuer and serial the SignerInfo sid must reproduce.
        const CertificateId id = idOf(signerDer);
        for (const std::string md : kDigests) {
            SCOPED_TRACE(key + "-" + md);
            const Bytes file = test::opensslCmsFile(key + "-" + md + ".p7s");
            const ParsedCms cms = CmsParser::parse(file);

            // OpenSSL sorts the SET OF CertificateChoices; they come back in
            // the order of the file.
            EXPECT_THAT(cms.certificates, ::testing::UnorderedElementsAre(signerDer, caDer));
            ASSERT_EQ(cms.certificates.size(), 2u);
            // The first certificate starts earlier in the file than the second, so the parser kept
            // file order rather than re-sorting.
            EXPECT_LT(find(file, cms.certificates[0]), find(file, cms.certificates[1]));
            ASSERT_EQ(cms.signerInfos.size(), 1u);
            const ParsedSignerInfo& si = cms.signerInfos[0];
            EXPECT_EQ(si.issuerDer, id.issuer);
            EXPECT_EQ(si.serialNumber, id.serial);
            EXPECT_EQ(si.digestAlgorithmOid, oid(hashNamed(md)));
            // RSA fixtures name the key algorithm, as expectedSignatureOid notes.
            EXPECT_EQ(si.signatureAlgorithmOid, expectedSignatureOid(key, md));
            ASSERT_TRUE(si.messageDigest);
            // messageDigest equals the content's digest under the fixture's hash.
            EXPECT_EQ(*si.messageDigest, computeHash(content, hashNamed(md)));
            // OpenSSL writes the signing time of the moment it ran.
            ASSERT_TRUE(si.signingTime);
            // std::chrono::abs takes the distance either way, so any time within 48 hours of now()
            // passes.
            EXPECT_LT(std::chrono::abs(*si.signingTime - now()), std::chrono::hours(48));
            EXPECT_FALSE(si.timestampToken);

            // The re-tagged SET is the [0] field of the file with 0x31 for 0xA0.
            ASSERT_GE(si.signedAttributes.size(), 2u);
            EXPECT_EQ(si.signedAttributes[0], 0x31);
            Bytes asInFile = si.signedAttributes;
            asInFile[0] = 0xA0;
            // Putting 0xA0 back yields bytes found in the file, so the parser changed nothing but
            // the tag.
            EXPECT_NE(find(file, asInFile), std::string::npos);
            // The signature value appears verbatim in the file as well.
            EXPECT_NE(find(file, si.signature), std::string::npos);
            EXPECT_FALSE(si.signature.empty());
        }
    }
}

TEST(CmsParserOpenSsl, NoSignedAttributes_SignatureAlgorithmIsTheThirdField) {
    for (const std::string key : kKeys) {
        for (const std::string md : kDigests) {
            SCOPED_TRACE(key + "-" + md);
            const ParsedCms cms = CmsParser::parse(test::opensslCmsFile(key + "-" + md + "-noattr.p7s"));
            ASSERT_EQ(cms.signerInfos.size(), 1u);
            const ParsedSignerInfo& si = cms.signerInfos[0];
            // Without signed attributes there is neither a messageDigest nor a signingTime to
            // read.
            EXPECT_TRUE(si.signedAttributes.empty());
            EXPECT_FALSE(si.messageDigest);
            EXPECT_FALSE(si.signingTime);
            EXPECT_EQ(si.digestAlgorithmOid, oid(hashNamed(md)));
            // The signature algorithm is still found, now directly after the digest algorithm.
            EXPECT_EQ(si.signatureAlgorithmOid, expectedSignatureOid(key, md));
            EXPECT_FALSE(si.signature.empty());
            // These fixtures carry a single certificate.
            EXPECT_EQ(cms.certificates.size(), 1u);
        }
    }
}

// `openssl cms -sign -stream` writes indefinite lengths, as NSS does for
// PDF signatures; the content is encapsulated and not kept.
TEST(CmsParserOpenSsl, StreamedBer_ReadsLikeDer) {
    const Bytes file = test::opensslCmsFile("rsa-stream.p7m");
    // 0x80 as the second octet is the indefinite length of the outer ContentInfo.
    ASSERT_EQ(file[1], 0x80) << "fixture is expected to open with an indefinite length";
    const ParsedCms cms = CmsParser::parse(file);
    ASSERT_EQ(cms.certificates.size(), 1u);
    EXPECT_EQ(cms.certificates[0], test::opensslCmsFile("rsa.der"));
    ASSERT_EQ(cms.signerInfos.size(), 1u);
    const ParsedSignerInfo& si = cms.signerInfos[0];
    // The streamed fixture's digest is SHA-256 over the same content file.
    EXPECT_EQ(si.messageDigest, sha256(test::opensslCmsFile("content.bin")));
    EXPECT_TRUE(si.signingTime);
    // 256 octets, the size of a 2048-bit RSA signature.
    EXPECT_EQ(si.signature.size(), 256u);
    Bytes asInFile = si.signedAttributes;
    asInFile[0] = 0xA0;
    // Even in the streamed file the signed attributes sit as contiguous bytes that match after
    // re-tagging.
    EXPECT_NE(find(file, asInFile), std::string::npos);
}

// Only the lengths change between BER and DER here, so every field, the
// certificates and the signed attributes included, must come back byte for
// byte as from the DER original.
TEST(CmsParserBer, IndefiniteAndLongFormLengths_GiveTheDerResult) {
    const Bytes original = test::opensslCmsFile("p384-sha384.p7s");
    const ParsedCms expected = CmsParser::parse(original);
    for (const LengthForm form : {LengthForm::indefinite, LengthForm::fourOctets}) {
        SCOPED_TRACE(form == LengthForm::indefinite ? "indefinite" : "four-octet lengths");
        Bytes ber = rewriteLengths(original, form);
        // The rewrite must have changed the bytes, or the comparison would prove nothing.
        ASSERT_NE(ber, original);
        const ParsedCms cms = CmsParser::parse(ber);
        // Certificates come back in their DER form from BER input.
        EXPECT_EQ(cms.certificates, expected.certificates);
        ASSERT_EQ(cms.signerInfos.size(), 1u);
        const ParsedSignerInfo& si = cms.signerInfos[0];
        const ParsedSignerInfo& want = expected.signerInfos[0];
        EXPECT_EQ(si.issuerDer, want.issuerDer);
        EXPECT_EQ(si.serialNumber, want.serialNumber);
        // The re-tagged signed attributes match the DER original byte for byte, which signature
        // checking depends on.
        EXPECT_EQ(si.signedAttributes, want.signedAttributes);
        EXPECT_EQ(si.signature, want.signature);
        EXPECT_EQ(si.messageDigest, want.messageDigest);
        EXPECT_EQ(si.signingTime, want.signingTime);
        EXPECT_EQ(si.signatureAlgorithmOid, want.signatureAlgorithmOid);
    }
}

TEST(CmsParserBer, EncodedLength_FindsTheEndInsidePadding) {
    const Bytes der = test::opensslCmsFile("p256-sha256.p7s");
    const Bytes stream = test::opensslCmsFile("rsa-stream.p7m");
    const Bytes indefinite = rewriteLengths(der, LengthForm::indefinite);
    // Appends 100 zero octets after the CMS.
    auto padded = [](Bytes b) {
        b.resize(b.size() + 100, 0x00);
        return b;
    };
    // encodedLength gives the length of the first complete element, ignoring the padding, for
    // definite, streamed and rewritten indefinite forms.
    EXPECT_EQ(CmsParser::encodedLength(padded(der)), der.size());
    EXPECT_EQ(CmsParser::encodedLength(padded(stream)), stream.size());
    EXPECT_EQ(CmsParser::encodedLength(padded(indefinite)), indefinite.size());
    // A CMS whose last octet is 0x00 is still taken whole.
    const Bytes endsInZero = seq({tlv(0x02, {hex("00")})});
    EXPECT_EQ(CmsParser::encodedLength(padded(endsInZero)), endsInZero.size());

    // No end-of-contents, a length past the end, a primitive indefinite.
    EXPECT_EQ(CmsParser::encodedLength(ByteView(indefinite).first(indefinite.size() - 2)), std::nullopt);
    // One octet short of a definite length.
    EXPECT_EQ(CmsParser::encodedLength(ByteView(der).first(der.size() - 1)), std::nullopt);
    // An OCTET STRING is primitive, so an indefinite length on it is refused.
    EXPECT_EQ(CmsParser::encodedLength(hex("0480010200")), std::nullopt);
    // Empty input holds no element at all.
    EXPECT_EQ(CmsParser::encodedLength({}), std::nullopt);
}

// ---- our own signatures -----------------------------------------------------

TEST(CmsParserOwnSignature, CmsBuilderOutput_ReadsBackWithTokenAndTime) {
    EvpPkey key(EVP_EC_gen("P-384"));
    ASSERT_NE(key, nullptr);
    test::CertSpec spec;
    spec.key = key.get();
    spec.serialHex = "9F00112233";  // top bit set: the INTEGER carries a leading 0x00
    const Bytes cert = test::makeCertificate(spec);
    const Bytes content = toBytes("signed by the builder");
    const Bytes contentDigest = sha384(content);
    const DateTime time = utc(2026, 12, 15, 11, 8, 35);
    // A ContentInfo with an empty SignerInfo SET stands in for the token.
    const Bytes token = contentInfo(signedData({}, set({})));  // any ContentInfo stands in for a TimeStampToken
    // The two phases as the signing step runs them, with the raw ECDSA output converted to DER.
    const Bytes toSign = CmsBuilder::computeSignedAttributesDigest(contentDigest, HashAlgorithm::sha384, cert, time);
    const Bytes signature =
        CmsBuilder::rawEcdsaToDer(test::signLikeToken(key.get(), HashAlgorithm::sha384, toSign));
    const Bytes cms = CmsBuilder::buildSignedData(contentDigest, HashAlgorithm::sha384, signature, cert, time, token);

    const ParsedCms parsed = CmsParser::parse(cms);
    // Exactly the one certificate the builder embedded.
    ASSERT_EQ(parsed.certificates, std::vector<Bytes>{cert});
    ASSERT_EQ(parsed.signerInfos.size(), 1u);
    const ParsedSignerInfo& si = parsed.signerInfos[0];
    EXPECT_EQ(si.issuerDer, idOf(cert).issuer);
    EXPECT_EQ(si.serialNumber, hex("009f00112233"));
    // SHA-384 and ECDSA with SHA-384, for a P-384 key signing a SHA-384 digest.
    EXPECT_EQ(si.digestAlgorithmOid, "2.16.840.1.101.3.4.2.2");
    EXPECT_EQ(si.signatureAlgorithmOid, "1.2.840.10045.4.3.3");
    EXPECT_EQ(si.messageDigest, contentDigest);
    // The whole-second signing time round-trips exactly through UTCTime.
    EXPECT_EQ(si.signingTime, time);
    EXPECT_EQ(si.signature, signature);
    EXPECT_EQ(si.timestampToken, token);
    // eContentType and the contentType attribute both name id-data.
    EXPECT_EQ(parsed.eContentType, std::string(kDataOid));
    EXPECT_EQ(si.contentTypes, std::vector<std::string>{std::string(kDataOid)});
    // signingCertificateV2 names the certificate: SHA-384 as the builder
    // writes it, with the issuer as the one directoryName and the serial.
    ASSERT_EQ(si.signingCertificates.size(), 1u);
    EXPECT_FALSE(si.signingCertificateMalformed);
    EXPECT_EQ(si.signingCertificates[0].hashAlgorithmOid, "2.16.840.1.101.3.4.2.2");
    EXPECT_EQ(si.signingCertificates[0].certHash, sha384(cert));
    // issuerNames is the [4] directoryName wrapping the issuer Name encoding.
    EXPECT_EQ(si.signingCertificates[0].issuerNames, ctx(4, {idOf(cert).issuer}));
    EXPECT_EQ(si.signingCertificates[0].serialNumber, hex("009f00112233"));
    // The re-tagged attributes are the bytes whose digest the token signed.
    EXPECT_EQ(CmsBuilder::getSignedAttributesHash(si.signedAttributes, HashAlgorithm::sha384), toSign);
}

// The fuzzer's seeds must reach past the parser's front door: every one is
// a whole SignedData with the features it stands for.
TEST(CmsParserSeeds, FuzzSeedCorpus_EverySeedParses) {
    test::TempDir dir;
    // The cms part needs no fuzz build: the build folder is not read.
    const std::string command = std::string("sh '") + KORVESSA_SEED_SCRIPT + "' unused '" + dir.path().string() +
                                "' cms >/dev/null 2>&1";
    // std::system returns the shell's exit status; anything but 0 fails the test before any seed
    // is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::size_t seeds = 0, withSki = 0, withEss = 0, withPss = 0, twoSigners = 0;
    // Seeds land in the cms_parser subfolder of the temporary directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "cms_parser")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++seeds;
        const ParsedCms cms = CmsParser::parse(test::readFileBytes(entry.path()));
        // Each seed must parse and name at least one signer; parse throws on a malformed seed,
        // failing the test.
        ASSERT_FALSE(cms.signerInfos.empty());
        // A bool adds as 0 or 1, so this counts seeds with exactly two signers.
        twoSigners += cms.signerInfos.size() == 2;
        for (const ParsedSignerInfo& si : cms.signerInfos) {
            withSki += si.subjectKeyIdentifier.has_value();
            withEss += !si.signingCertificates.empty();
            // 1.2.840.113549.1.1.10 is RSASSA-PSS.
            withPss += si.signatureAlgorithmOid == "1.2.840.113549.1.1.10";
        }
    }
    // At least ten seeds, each feature present at least once, and exactly one seed with two
    // signers.
    EXPECT_GE(seeds, 10u);
    EXPECT_GE(withSki, 1u);
    EXPECT_GE(withEss, 1u);
    EXPECT_GE(withPss, 1u);
    EXPECT_EQ(twoSigners, 1u);
}

// ---- hand-made structures ---------------------------------------------------

TEST(CmsParserStructure, CertificatesKeptCrlsSkipped_NonSequenceSignerInfosSkipped) {
    // Any SEQUENCE stands in for a certificate; its inside is not decoded.
    const Bytes certA = seq({tlv(0x02, {hex("0a")})});
    const Bytes attributeCertificate = ctx(2, {tlv(0x02, {hex("0b")})});  // another CertificateChoices
    // A CRL under [1], which is skipped.
    const Bytes crl = seq({tlv(0x02, {hex("0c")})});
    const Bytes cms = contentInfo(signedData({ctx(0, {certA, attributeCertificate}), ctx(1, {crl})},
                                             set({tlv(0x02, {hex("01")}), signerInfo()})));
    const ParsedCms parsed = CmsParser::parse(cms);
    // Both CertificateChoices are kept in order, each as its full encoding.
    EXPECT_EQ(parsed.certificates, (std::vector<Bytes>{certA, attributeCertificate}));
    ASSERT_EQ(parsed.signerInfos.size(), 1u);
    EXPECT_EQ(parsed.signerInfos[0].signature, hex("0102030405"));
    EXPECT_EQ(parsed.signerInfos[0].serialNumber, hex("00a1"));
    // issuerDer is the complete Name encoding.
    EXPECT_EQ(parsed.signerInfos[0].issuerDer, kIssuer);
    EXPECT_EQ(parsed.signerInfos[0].signatureAlgorithmOid, "1.2.840.113549.1.1.11");

    // CRLs first, no certificates: still read up to the signerInfos.
    EXPECT_TRUE(CmsParser::parse(contentInfo(signedData({ctx(1, {crl})}, set({signerInfo()})))).certificates.empty());
}

TEST(CmsParserStructure, SignedAttributesOf200Octets_GetTwoLengthOctets) {
    Bytes attributes;
    // The total is n + 14 while every length takes the 0x81 form, so the loop stops at n = 186
    // with exactly 200 octets.
    for (std::size_t n = 150; attributes.size() != 200; ++n)
        attributes = attribute("1.2.3.4", {octets(Bytes(n, 0x55))});
    const ParsedSignerInfo si = CmsParser::parse(cmsWithSigner(signerInfo({attributes}))).signerInfos.at(0);
    // 200 content octets plus the tag and the two length octets 81 c8.
    ASSERT_EQ(si.signedAttributes.size(), 203u);
    EXPECT_EQ(Bytes(si.signedAttributes.begin(), si.signedAttributes.begin() + 3), hex("3181c8"));
    // The content is the attribute unchanged.
    EXPECT_EQ(Bytes(si.signedAttributes.begin() + 3, si.signedAttributes.end()), attributes);
}

TEST(CmsParserStructure, SignedAttributeValues_FirstValueLaterAttributeWins) {
    const Bytes first = hex("11111111"), second = hex("22222222");
    // Later messageDigest attributes replace earlier ones, and only the first value of a set
    // counts. A value that is not an OCTET STRING leaves the earlier result in place, and so does
    // a malformed member. A signing time must be a readable UTCTime or GeneralizedTime.
    const struct {
        const char* name;
        std::vector<Bytes> attributes;
        std::optional<Bytes> messageDigest;
        std::optional<DateTime> signingTime;
    } cases[] = {
        {"later messageDigest wins",
         {attribute(kMessageDigestOid, {octets(first)}), attribute(kMessageDigestOid, {octets(second)})},
         second,
         std::nullopt},
        {"first value of several",
         {attribute(kMessageDigestOid, {octets(first), octets(second)})},
         first,
         std::nullopt},
        {"value of another type is not a digest",
         {attribute(kMessageDigestOid, {octets(first)}), attribute(kMessageDigestOid, {tlv(0x02, {hex("01")})})},
         first,
         std::nullopt},
        {"empty value set and non-attribute members are skipped",
         {attribute(kMessageDigestOid, {}), tlv(0x02, {hex("01")}), seq({oidElement(kMessageDigestOid)})},
         std::nullopt,
         std::nullopt},
        {"UTCTime", {attribute(kSigningTimeOid, {text(0x17, "261215110835Z")})}, std::nullopt,
         utc(2026, 12, 15, 11, 8, 35)},
        {"GeneralizedTime", {attribute(kSigningTimeOid, {text(0x18, "20550301100000Z")})}, std::nullopt,
         utc(2055, 3, 1, 10, 0, 0)},
        // The moment of reading must not pass for the moment of signing.
        {"unreadable time is absent", {attribute(kSigningTimeOid, {text(0x17, "26121511083xZ")})}, std::nullopt,
         std::nullopt},
        {"time of another type is ignored", {attribute(kSigningTimeOid, {text(0x13, "261215110835Z")})},
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedSignerInfo si = CmsParser::parse(cmsWithSigner(signerInfo(c.attributes))).signerInfos.at(0);
        EXPECT_EQ(si.messageDigest, c.messageDigest);
        EXPECT_EQ(si.signingTime, c.signingTime);
    }
}

TEST(CmsParserStructure, UnsignedAttributes_LastTokenWinsAndBrokenOnesAreIgnored) {
    // Two ContentInfo-shaped tokens that differ only in an INTEGER, so the chosen one is
    // identifiable.
    const Bytes tokenA = seq({oidElement(kSignedDataOid), ctx(0, {seq({tlv(0x02, {hex("0a")})})})});
    const Bytes tokenB = seq({oidElement(kSignedDataOid), ctx(0, {seq({tlv(0x02, {hex("0b")})})})});
    const Bytes tokenAttribute = attribute(kTimeStampTokenOid, {tokenA});
    // The last timeStampToken attribute wins, across one or several [1] fields, while a [2] field
    // and other attribute types are ignored. 30 05 02 01 01 claims five content octets with three
    // present, yet the token read before it is kept. A broken or empty value set gives no token.
    const struct {
        const char* name;
        std::vector<Bytes> trailing;
        std::optional<Bytes> token;
    } cases[] = {
        {"one token", {ctx(1, {tokenAttribute})}, tokenA},
        {"last of two attributes", {ctx(1, {tokenAttribute, attribute(kTimeStampTokenOid, {tokenB})})}, tokenB},
        {"in a second [1] field", {ctx(1, {tokenAttribute}), ctx(1, {attribute(kTimeStampTokenOid, {tokenB})})},
         tokenB},
        {"other attributes and fields", {ctx(2, {tokenAttribute}), ctx(1, {attribute("1.2.3", {tokenB})})},
         std::nullopt},
        {"kept before a broken element", {ctx(1, {tokenAttribute, hex("3005020101")})}, tokenA},
        {"broken value set", {ctx(1, {seq({oidElement(kTimeStampTokenOid), hex("3105")})})}, std::nullopt},
        {"empty value set", {ctx(1, {attribute(kTimeStampTokenOid, {})})}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto si = CmsParser::parse(cmsWithSigner(signerInfo({}, c.trailing))).signerInfos.at(0);
        EXPECT_EQ(si.timestampToken, c.token);
    }
}

TEST(CmsParserStructure, LaxFields_SerialNormalisedAbsentOidsEmpty) {
    // A serial with a redundant extra 0x00, an empty digest AlgorithmIdentifier, and a signature
    // AlgorithmIdentifier holding only a NULL.
    const Bytes signer = seq({kVersion, seq({kIssuer, tlv(0x02, {hex("0000a1")})}), seq({}), seq({tlv(0x05, {})}),
                              kSignature});
    const Bytes cms = cmsWithSigner(signer);
    const ParsedSignerInfo si = CmsParser::parse(cms).signerInfos.at(0);
    // One leading zero is dropped; the one before 0xA1 stays because its top bit is set.
    EXPECT_EQ(si.serialNumber, hex("00a1"));
    // Missing OIDs come back as empty strings rather than errors.
    EXPECT_EQ(si.digestAlgorithmOid, "");
    EXPECT_EQ(si.signatureAlgorithmOid, "");
    EXPECT_TRUE(si.signedAttributes.empty());
}

// RFC 5652 5.3: a version 3 SignerInfo names its signer by the key identifier.
TEST(CmsParserStructure, SubjectKeyIdentifierSid_KeptInsteadOfIssuerAndSerial) {
    // Version 3 with the sid as the primitive [0] key identifier (tag 0x80).
    const ParsedSignerInfo si =
        CmsParser::parse(cmsWithSigner(seq({tlv(0x02, {hex("03")}), tlv(0x80, {hex("a1b2c3")}), kSha256, kRsaSha256,
                                            kSignature})))
            .signerInfos.at(0);
    EXPECT_EQ(si.subjectKeyIdentifier, hex("a1b2c3"));
    // With a key identifier sid, issuer and serial stay empty.
    EXPECT_TRUE(si.issuerDer.empty());
    EXPECT_TRUE(si.serialNumber.empty());
}

// ---- every error ------------------------------------------------------------

TEST(CmsParserErrors, EveryMessage) {
    // A valid DER fixture, cut short or given trailing bytes for the truncation and padding cases.
    const Bytes goodCms = test::opensslCmsFile("p256-sha256.p7s");
    const Bytes bad = hex("0601");  // an OID that claims an octet it does not have
    auto withSigner = [](const Bytes& signer) { return cmsWithSigner(signer); };
    const Bytes signatureAlgorithm = kRsaSha256;
    // A [2] field before signerInfos stops the walk, so the [2] is taken as signerInfos and
    // reported as not a SET. An empty INTEGER serial counts as not an INTEGER, trailing bytes are
    // reported with their count, and 17 SignerInfos exceed the limit of 16.
    const struct {
        const char* name;
        Bytes input;
        std::string message;
    } cases[] = {
        {"another content type", seq({oidElement(kDataOid), ctx(0, {octets(hex("00"))})}),
         "Not a CMS SignedData. ContentType=1.2.840.113549.1.7.1"},
        {"empty input", {}, "Failed to parse CMS: ContentInfo is not a SEQUENCE"},
        {"not a SEQUENCE", set({oidElement(kSignedDataOid)}), "Failed to parse CMS: ContentInfo is not a SEQUENCE"},
        {"truncated", Bytes(goodCms.begin(), goodCms.end() - 1),
         "Failed to parse CMS: ContentInfo is truncated or malformed"},
        {"broken ContentInfo", seq({bad}), "Failed to parse CMS: ContentInfo holds malformed or truncated DER"},
        {"no content type", seq({tlv(0x02, {hex("01")})}), "Failed to parse CMS: ContentInfo lacks its contentType"},
        {"malformed content type", seq({tlv(0x06, {hex("80")})}), "Failed to parse CMS: contentType is a malformed OID"},
        {"no content", seq({oidElement(kSignedDataOid)}), "Failed to parse CMS: ContentInfo lacks its content"},
        {"SignedData not a SEQUENCE", contentInfo(set({})), "Failed to parse CMS: SignedData is not a SEQUENCE"},
        {"SignedData truncated", seq({oidElement(kSignedDataOid), ctx(0, {hex("30050201")})}),
         "Failed to parse CMS: SignedData is truncated or malformed"},
        {"broken SignedData", contentInfo(seq({bad})), "Failed to parse CMS: SignedData holds malformed or truncated DER"},
        {"short SignedData", contentInfo(seq({kVersion, set({kSha256})})),
         "Failed to parse CMS: SignedData lacks version, digestAlgorithms or encapContentInfo"},
        {"broken certificates", contentInfo(signedData({ctx(0, {bad})}, set({signerInfo()}))),
         "Failed to parse CMS: certificates holds malformed or truncated DER"},
        {"no signerInfos", contentInfo(seq({kVersion, set({kSha256}), seq({oidElement(kDataOid)}), ctx(0, {})})),
         "Failed to parse CMS: SignedData lacks signerInfos"},
        {"signerInfos not a SET", contentInfo(signedData({}, seq({signerInfo()}))),
         "Failed to parse CMS: signerInfos is not a SET"},
        {"unknown field ends the walk", contentInfo(signedData({ctx(2, {})}, set({signerInfo()}))),
         "Failed to parse CMS: signerInfos is not a SET"},
        {"broken signerInfos", contentInfo(signedData({}, set({bad}))),
         "Failed to parse CMS: signerInfos holds malformed or truncated DER"},
        {"broken SignerInfo", withSigner(seq({bad})), "Failed to parse CMS: SignerInfo holds malformed or truncated DER"},
        {"short SignerInfo", withSigner(seq({kVersion, kSid})), "Failed to parse CMS: SignerInfo lacks sid or digestAlgorithm"},
        {"empty subjectKeyIdentifier", withSigner(seq({kVersion, tlv(0x80, {}), kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: SignerInfo subjectKeyIdentifier is empty"},
        {"sid of another type", withSigner(seq({kVersion, kSerial, kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: SignerInfo sid is neither an issuerAndSerialNumber nor a subjectKeyIdentifier"},
        {"broken sid", withSigner(seq({kVersion, seq({bad}), kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: issuerAndSerialNumber holds malformed or truncated DER"},
        {"sid without serial", withSigner(seq({kVersion, seq({kIssuer}), kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: issuerAndSerialNumber lacks issuer or serialNumber"},
        {"serial not an INTEGER",
         withSigner(seq({kVersion, seq({kIssuer, octets(hex("01"))}), kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: SignerInfo serialNumber is not an INTEGER"},
        {"empty serial", withSigner(seq({kVersion, seq({kIssuer, tlv(0x02, {})}), kSha256, signatureAlgorithm, kSignature})),
         "Failed to parse CMS: SignerInfo serialNumber is not an INTEGER"},
        {"digestAlgorithm not a SEQUENCE",
         withSigner(seq({kVersion, kSid, oidElement(kSha256Oid), signatureAlgorithm, kSignature})),
         "Failed to parse CMS: SignerInfo digestAlgorithm is not a SEQUENCE"},
        {"broken signedAttrs", withSigner(signerInfo({bad})),
         "Failed to parse CMS: signedAttrs holds malformed or truncated DER"},
        {"broken signed Attribute", withSigner(signerInfo({seq({bad})})),
         "Failed to parse CMS: signed Attribute holds malformed or truncated DER"},
        {"broken attrValues", withSigner(signerInfo({seq({oidElement(kMessageDigestOid), set({bad})})})),
         "Failed to parse CMS: signed attrValues holds malformed or truncated DER"},
        {"no signatureAlgorithm", withSigner(seq({kVersion, kSid, kSha256})),
         "Failed to parse CMS: SignerInfo lacks signatureAlgorithm"},
        {"no signatureAlgorithm after signedAttrs", withSigner(seq({kVersion, kSid, kSha256, ctx(0, {})})),
         "Failed to parse CMS: SignerInfo lacks signatureAlgorithm"},
        {"signatureAlgorithm not a SEQUENCE", withSigner(seq({kVersion, kSid, kSha256, kSignature, kSignature})),
         "Failed to parse CMS: SignerInfo signatureAlgorithm is not a SEQUENCE"},
        {"no signature", withSigner(seq({kVersion, kSid, kSha256, signatureAlgorithm})),
         "Failed to parse CMS: SignerInfo lacks signature"},
        {"signature not an OCTET STRING",
         withSigner(seq({kVersion, kSid, kSha256, signatureAlgorithm, tlv(0x03, {hex("00ff")})})),
         "Failed to parse CMS: SignerInfo signature is not an OCTET STRING"},
        // Unreadable BER is reported by the DER walk, not by the BER retry.
        {"indefinite length without end", hex("3080060992"), "Failed to parse CMS: ContentInfo is truncated or malformed"},
        // Nothing the signature does not cover travels with it.
        {"zero padding after the ContentInfo", concat(goodCms, hex("0000")),
         "Failed to parse CMS: data after the ContentInfo (2 bytes)"},
        {"padding after indefinite lengths", concat(rewriteLengths(goodCms, LengthForm::indefinite), hex("00")),
         "Failed to parse CMS: data after the ContentInfo (1 bytes)"},
        {"a third ContentInfo field",
         seq({oidElement(kSignedDataOid), ctx(0, {signedData({}, set({signerInfo()}))}), octets(hex("01"))}),
         "Failed to parse CMS: ContentInfo holds more than its [0] content"},
        {"data after the SignedData", seq({oidElement(kSignedDataOid), ctx(0, {signedData({}, set({signerInfo()})),
                                                                              octets(hex("01"))})}),
         "Failed to parse CMS: bytes follow the SignedData"},
        {"data after the signerInfos", contentInfo(seq({kVersion, set({kSha256}), seq({oidElement(kDataOid)}),
                                                        set({signerInfo()}), octets(hex("01"))})),
         "Failed to parse CMS: bytes follow the signerInfos"},
        {"no eContentType", contentInfo(seq({kVersion, set({kSha256}), seq({}), set({signerInfo()})})),
         "Failed to parse CMS: encapContentInfo lacks its eContentType"},
        {"more SignerInfos than kept", contentInfo(signedData({}, set(std::vector<Bytes>(17, signerInfo())))),
         "Failed to parse CMS: more than 16 SignerInfos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CmsParser::parse(c.input);
            // Reaching here means parse accepted the input; an exception other than
            // CmsParseException escapes and fails the test as well.
            ADD_FAILURE() << "no exception";
        } catch (const CmsParseException& e) {
            // The message is compared exactly, and toString prefixes it with the class name.
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.toString(), "CmsParseException: " + c.message);
        }
    }
}

}  // namespace
}  // namespace korvessa::crypto
