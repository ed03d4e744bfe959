/*
 * Tests X509Parser by comparing its CertificateInfo with what OpenSSL itself reads from the same
 * DER, and by feeding it hand-built DER that OpenSSL will not write. makeCertificate turns a
 * CertSpec into a signed certificate. openSslView, openSslSerial, openSslThumbprint and
 * openSslTime give the reference readings. HandCert assembles certificates field by field so one
 * field at a time can be broken, and each broken shape must either throw CertificateParseError or
 * fall back to a default. X509ParserTestAccess reaches the private helpers, which are tested on
 * single elements built by primitive and sequenceOf. The suite generates its keys once in
 * SetUpTestSuite, and every CertSpec borrows them.
 */
#include "core/pki/x509_parser.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/digest.h"
#include "core/der/der_writer.h"
#include "support/openssl_test_pki.h"

namespace korvessa::crypto {

// Reaches the parser's private helpers (befriended in x509_parser.h).
struct X509ParserTestAccess {
    // Each forwarder only passes its argument to the same-named private static and returns its
    // result, so a helper can be checked on one element without parsing a whole certificate around
    // it.
    static std::string parseDN(const der::Element& e) { return X509Parser::_parseDN(e); }
    static std::string decodeAsn1String(const der::Element& e) { return X509Parser::_decodeAsn1String(e); }
    static std::string decodeT61(ByteView b) { return X509Parser::_decodeT61(b); }
    static DateTime parseTime(const der::Element& e) { return X509Parser::_parseTime(e); }
    static std::vector<std::string> parseKeyUsage(ByteView value) { return X509Parser::_parseKeyUsage(value); }
};

namespace {

using Access = X509ParserTestAccess;
using Names = std::vector<std::string>;

using Asn1Integer = CHandle<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1Time = CHandle<ASN1_TIME, ASN1_TIME_free>;
using Asn1Object = CHandle<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1OctetString = CHandle<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Extension = CHandle<X509_EXTENSION, X509_EXTENSION_free>;
// OPENSSL_free is a macro, so CHandle needs a real function here to use as its deleter template
// argument.
void freeOpenSslText(char* p) { OPENSSL_free(p); }
using OpenSslText = CHandle<char, freeOpenSslText>;

// Builds a UTC instant from calendar fields through sys_days; unset time fields default to
// midnight, so utc(1950, 1, 1) is 1950-01-01T00:00:00Z.
DateTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// Throws instead of returning an empty element, so a malformed test input stops the test rather
// than reaching the helper under test.
der::Element elementOf(const Bytes& encoding) {
    auto e = der::parseSingle(encoding);
    if (!e) throw std::logic_error("test fixture is not one DER element");
    return *e;
}

// Writes one TLV with the given tag around raw content and does not check that the content suits
// the tag, so helpers can be handed, say, a PrintableString holding a time or an OCTET STRING
// holding text.
der::Element primitive(std::uint8_t tag, std::string_view content) {
    static std::vector<Bytes> keep;  // elements view their bytes; keep them alive for the test run
    keep.push_back(der::build([&](der::Writer& w) { w.element(tag, asBytes(content)); }));
    return elementOf(keep.back());
}

// ---------------------------------------------------------------------------
// Certificates built by OpenSSL

struct NameEntry {
    std::string field;  // short name or dotted OID
    // An OpenSSL MBSTRING_* or V_ASN1_* code; with a V_ASN1_* string type, bytes must already be
    // in that type's encoding, for example two big-endian octets per character for BMPString.
    int type = MBSTRING_UTF8;
    std::string bytes;
};

// Describes one certificate for makeCertificate. The defaults give a v3 certificate with serial 1,
// CN=Subject and CN=Issuer, validity from now to a year ahead and no extensions. key is both the
// certified public key and the signing key.
struct CertSpec {
    // Borrowed, not owned: it points at one of the suite's static keys, which live until
    // TearDownTestSuite.
    EVP_PKEY* key = nullptr;
    bool v1 = false;
    std::string serialHex = "01";  // BN_hex2bn syntax, "-" for negative
    std::vector<NameEntry> subject = {{"CN", MBSTRING_UTF8, "Subject"}};
    std::vector<NameEntry> issuer = {{"CN", MBSTRING_UTF8, "Issuer"}};
    std::string notBefore;  // ASN1_TIME_set_string text; empty: now
    std::string notAfter;   // empty: a year from now
    std::string keyUsage;   // OpenSSL extension config text, e.g. "critical,keyCertSign"
    // Adds a QCStatements extension holding one QcCompliance statement; unknownCriticalExtension
    // adds a private-arc OID marked critical whose value is a DER NULL.
    bool qcStatements = false;
    bool unknownCriticalExtension = false;
};

// Takes the earliest queued OpenSSL error text and then clears the whole queue, so a later failing
// step cannot report a stale reason; the runtime_error names the step that failed.
void check(bool ok, const char* what) {
    if (!ok) {
        char reason[256] = "";
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        ERR_clear_error();
        throw std::runtime_error(std::string("OpenSSL fixture step failed: ") + what + ": " + reason);
    }
}

// loc -1 with set 0 appends each entry as a new single-member RDN, so the DN is encoded in the
// listed order; the Names test relies on that order.
void addName(X509_NAME* name, const std::vector<NameEntry>& entries) {
    for (const auto& e : entries)
        check(X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type,
                                         reinterpret_cast<const unsigned char*>(e.bytes.data()),
                                         static_cast<int>(e.bytes.size()), -1, 0) == 1,
              "X509_NAME_add_entry_by_txt");
}

// OBJ_txt2obj with no_name 1 accepts only dotted numeric text. The value bytes become the
// extnValue OCTET STRING directly, which lets any OID and any content be written without OpenSSL's
// extension configuration.
void addRawExtension(X509* x, const char* oid, bool critical, const Bytes& value) {
    Asn1Object obj(OBJ_txt2obj(oid, 1));
    Asn1OctetString octets(ASN1_OCTET_STRING_new());
    check(obj && octets && ASN1_OCTET_STRING_set(octets.get(), value.data(), static_cast<int>(value.size())) == 1,
          "extension value");
    Extension ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), critical ? 1 : 0, octets.get()));
    check(ext && X509_add_ext(x, ext.get(), -1) == 1, "X509_add_ext");
}

// Empty text means the current time plus fallbackSeconds. Otherwise ASN1_TIME_set_string takes the
// text as written: 13 characters become a UTCTime and 15 a GeneralizedTime, which lets the
// validity test write "99991231235959Z" verbatim. The set1 call leaves t owned by this function.
void setTime(X509* x, const std::string& text, long fallbackSeconds, bool notBefore) {
    Asn1Time t(ASN1_TIME_new());
    check(t != nullptr, "ASN1_TIME_new");
    if (text.empty())
        check(X509_gmtime_adj(t.get(), fallbackSeconds) != nullptr, "X509_gmtime_adj");
    else
        check(ASN1_TIME_set_string(t.get(), text.c_str()) == 1, "ASN1_TIME_set_string");
    check((notBefore ? X509_set1_notBefore(x, t.get()) : X509_set1_notAfter(x, t.get())) == 1, "validity");
}

// Fills the TBS fields, adds the optional extensions and signs last, because the signature covers
// everything set before it. It then serialises to DER with i2d_X509. Any failing step throws
// through check.
Bytes makeCertificate(const CertSpec& spec) {
    X509Ptr x(X509_new());
    check(x != nullptr, "X509_new");
    // X509_VERSION_1 is the DEFAULT, so the version field is left out of the encoding; the v1 test
    // depends on that absence.
    check(X509_set_version(x.get(), spec.v1 ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");

    BIGNUM* raw = nullptr;
    // BN_hex2bn returns the count of characters it consumed, so 0 means the text was not hex. A
    // leading "-" gives a negative BIGNUM and so a negative INTEGER. Leading zero digits add no
    // octets: "00C0FFEE…" becomes the INTEGER C0 FF EE…
    check(BN_hex2bn(&raw, spec.serialHex.c_str()) > 0, "BN_hex2bn");
    BigNum bn(raw);
    Asn1Integer serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    check(serial && X509_set_serialNumber(x.get(), serial.get()) == 1, "serial");

    addName(X509_get_subject_name(x.get()), spec.subject);
    addName(X509_get_issuer_name(x.get()), spec.issuer);
    setTime(x.get(), spec.notBefore, 0, true);
    // 365 × 24 × 3600 = 31,536,000 seconds after now.
    setTime(x.get(), spec.notAfter, 365L * 24 * 3600, false);
    check(X509_set_pubkey(x.get(), spec.key) == 1, "X509_set_pubkey");

    if (!spec.keyUsage.empty()) {
        // With no config and no context, the value is parsed as a single config line: a leading
        // "critical," sets the critical flag and the rest names the bits.
        Extension ku(X509V3_EXT_nconf_nid(nullptr, nullptr, NID_key_usage, spec.keyUsage.c_str()));
        check(ku && X509_add_ext(x.get(), ku.get(), -1) == 1, "key usage");
    }
    if (spec.unknownCriticalExtension)
        addRawExtension(x.get(), "1.3.6.1.4.1.55555.1", true, der::build([](der::Writer& w) { w.null(); }));
    if (spec.qcStatements) {
        //   QCStatements ::= SEQUENCE OF QCStatement  (RFC 3739 3.2.6), here with id-etsi-qcs-QcCompliance
        addRawExtension(x.get(), "1.3.6.1.5.5.7.1.3", false, der::build([](der::Writer& w) {
                            w.sequence([](der::Writer& s) {
                                s.sequence([](der::Writer& q) { q.oid("0.4.0.1862.1.1"); });
                            });
                        }));
    }
    // With an EC key this signs with ECDSA and SHA-256, and with the RSA key with SHA-256 RSA;
    // extensions added after this line would not be covered by the signature.
    check(X509_sign(x.get(), spec.key, EVP_sha256()) > 0, "X509_sign");

    unsigned char* out = nullptr;
    // Passing a null out pointer makes i2d_X509 allocate the buffer; its bytes are copied into der
    // and the buffer is released with OPENSSL_free.
    const int len = i2d_X509(x.get(), &out);
    check(len > 0, "i2d_X509");
    Bytes der(out, out + len);
    OPENSSL_free(out);
    return der;
}

// OpenSSL's own decoding of the same bytes, the reference each comparison is made against;
// d2i_X509 advances p, so the local copy of the pointer is used.
X509Ptr openSslView(const Bytes& der) {
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    check(x != nullptr, "d2i_X509");
    return x;
}

// OpenSSL's hex is two digits per octet; ours drops leading zeros.
std::string openSslSerial(X509* x) {
    BigNum bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr));
    OpenSslText hex(BN_bn2hex(bn.get()));
    std::string s(hex.get());
    const bool negative = !s.empty() && s[0] == '-';
    std::string digits = s.substr(negative ? 1 : 0);
    // find_first_not_of returns npos when every digit is '0', and capping at size() - 1 keeps the
    // final digit: "00" becomes "0" and "0A0B" becomes "A0B", which is then reprefixed with "-"
    // when negative.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return negative ? "-" + digits : digits;
}

// SHA-1 over the whole DER certificate, in uppercase hex: 20 octets give 40 characters, the form
// the parser's thumbprint is compared against.
std::string openSslThumbprint(X509* x) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    check(X509_digest(x, EVP_sha1(), md, &len) == 1, "X509_digest");
    return toHexUpper(ByteView(md, len));
}

DateTime openSslTime(const ASN1_TIME* t) {
    std::tm tm{};
    check(ASN1_TIME_to_tm(t, &tm) == 1, "ASN1_TIME_to_tm");
    // timegm reads the broken-down fields as UTC, unlike mktime, so the comparison does not move
    // with the process's TZ setting.
    return dateTimeFromSeconds(timegm(&tm));
}

class X509ParserTest : public ::testing::Test {
protected:
    // The four keys are generated once for the whole suite rather than once per test; each TEST_F
    // borrows them through CertSpec.key.
    static void SetUpTestSuite() {
        s_rsa.reset(EVP_RSA_gen(2048));
        s_p256.reset(EVP_EC_gen("P-256"));
        s_p384.reset(EVP_EC_gen("P-384"));
        s_p521.reset(EVP_EC_gen("P-521"));
        check(s_rsa && s_p256 && s_p384 && s_p521, "key generation");
    }
    // Releases the keys at the end of the suite instead of leaving them to static destruction.
    static void TearDownTestSuite() {
        s_rsa.reset();
        s_p256.reset();
        s_p384.reset();
        s_p521.reset();
    }
    // P-256 is the default key; tests that need RSA or another curve replace s.key.
    static CertSpec spec() {
        CertSpec s;
        s.key = s_p256.get();
        return s;
    }
    // Passes an empty key id, so info.id falls back to the thumbprint, as the KeyId test shows.
    static CertificateInfo parse(const Bytes& der) { return X509Parser::parse(der, "slot-1", {}); }

    static EvpPkey s_rsa, s_p256, s_p384, s_p521;
};
EvpPkey X509ParserTest::s_rsa, X509ParserTest::s_p256, X509ParserTest::s_p384, X509ParserTest::s_p521;

// The parser derives EC key size from the length of the uncompressed point: (length − 1) × 4 bits.
// P-256 gives (65 − 1) × 4 = 256 and P-384 gives (97 − 1) × 4 = 384. P-521 gives (133 − 1) × 4 =
// 528, because the point pads each coordinate to 66 octets.
TEST_F(X509ParserTest, KeyTypes_ReadAlgorithmSizeSerialAndThumbprintAsOpenSslDoes) {
    struct Case {
        const char* name;
        EVP_PKEY* key;
        const char* algorithm;
        int keySize;
    } cases[] = {
        {"RSA-2048", s_rsa.get(), "RSA", 2048},
        {"P-256", s_p256.get(), "EC", 256},
        {"P-384", s_p384.get(), "EC", 384},
        {"P-521", s_p521.get(), "EC", 528},  // (133 - 1) * 4, not the curve's 521
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertSpec s = spec();
        s.key = c.key;
        // The leading "00" adds no octet to the DER INTEGER, so both the parser and OpenSSL report
        // C0FFEE0123456789ABCDEF.
        s.serialHex = "00C0FFEE0123456789ABCDEF";
        const Bytes der = makeCertificate(s);
        const auto x = openSslView(der);

        const CertificateInfo info = X509Parser::parse(der, "slot-7", {});
        EXPECT_EQ(info.keyAlgorithm, c.algorithm);
        EXPECT_EQ(info.keySize, c.keySize);
        // Only RSA is compared with EVP_PKEY_get_bits, since for P-521 OpenSSL reports 521 while
        // the parser gives 528.
        if (std::string(c.algorithm) == "RSA") {
            EXPECT_EQ(info.keySize, EVP_PKEY_get_bits(c.key));
        }
        EXPECT_EQ(info.serialNumber, "C0FFEE0123456789ABCDEF");
        EXPECT_EQ(info.serialNumber, openSslSerial(x.get()));
        EXPECT_EQ(info.thumbprint, openSslThumbprint(x.get()));
        EXPECT_EQ(info.id, info.thumbprint);
        EXPECT_EQ(info.subject, "CN=Subject");
        EXPECT_EQ(info.issuer, "CN=Issuer");
        EXPECT_EQ(info.notBefore, openSslTime(X509_get0_notBefore(x.get())));
        EXPECT_EQ(info.notAfter, openSslTime(X509_get0_notAfter(x.get())));
        EXPECT_EQ(info.tokenId, "slot-7");
        EXPECT_EQ(info.derBytes, der);
        EXPECT_TRUE(info.keyUsage.empty());
        EXPECT_FALSE(info.isQualified);
    }
}

// A non-empty key id replaces the thumbprint as id, in lowercase hex with two digits per octet:
// {0x01, 0xAB} gives "01ab". The thumbprint stays the uppercase SHA-1 of the DER whatever key id
// is given.
TEST_F(X509ParserTest, KeyId_GivesLowerCaseHexIdElseThumbprint) {
    const Bytes der = makeCertificate(spec());
    const CertificateInfo withoutKeyId = X509Parser::parse(der, "chain", {});
    EXPECT_EQ(withoutKeyId.id, withoutKeyId.thumbprint);
    EXPECT_EQ(withoutKeyId.thumbprint, toHexUpper(sha1(der)));
    EXPECT_EQ(withoutKeyId.thumbprint.size(), 40u);

    const Bytes keyId{0x01, 0xAB};
    const CertificateInfo withKeyId = X509Parser::parse(der, "slot-3", keyId);
    EXPECT_EQ(withKeyId.id, "01ab");
    EXPECT_EQ(withKeyId.thumbprint, withoutKeyId.thumbprint);
    EXPECT_EQ(withKeyId.tokenId, "slot-3");
}

// The serial is read as a signed two's-complement INTEGER and printed as magnitude with an
// optional "-". 0x80 needs a 00 pad octet to stay positive yet prints "80". −0x80 fits in the
// single octet 80, and −0x100 is FF 00. The last case has 40 digits, that is 20 octets. Zero
// prints "0", not an empty string.
TEST_F(X509ParserTest, Serial_UpperHexWithoutLeadingZerosAndSignedLikeOpenSsl) {
    struct Case {
        const char* bnHex;
        const char* expected;
    } cases[] = {
        {"1", "1"},     {"0A", "A"},     {"80", "80"},       {"0", "0"},
        {"-1", "-1"},   {"-80", "-80"},  {"-100", "-100"},   {"-0A0B", "-A0B"},
        {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bnHex);
        CertSpec s = spec();
        s.serialHex = c.bnHex;
        const Bytes der = makeCertificate(s);
        const std::string serial = parse(der).serialNumber;
        EXPECT_EQ(serial, c.expected);
        EXPECT_EQ(serial, openSslSerial(openSslView(der).get()));
    }
}

// With the version absent, the serial is the TBSCertificate's first child, so the parser must find
// each field without assuming a version at index 0.
TEST_F(X509ParserTest, VersionOneCertificate_ReadsFieldsWithoutVersionOffset) {
    CertSpec s = spec();
    s.v1 = true;
    s.serialHex = "2A";
    s.key = s_rsa.get();
    const Bytes der = makeCertificate(s);
    ASSERT_EQ(X509_get_version(openSslView(der).get()), X509_VERSION_1);

    const CertificateInfo info = parse(der);
    EXPECT_EQ(info.serialNumber, "2A");
    EXPECT_EQ(info.issuer, "CN=Issuer");
    EXPECT_EQ(info.subject, "CN=Subject");
    EXPECT_EQ(info.keyAlgorithm, "RSA");
    EXPECT_EQ(info.keySize, 2048);
    EXPECT_TRUE(info.keyUsage.empty());
    EXPECT_FALSE(info.isQualified);
}

// Bits are named in order from the most significant bit of the first octet. encipherOnly is the
// last bit of that octet and decipherOnly lives in a second octet; neither yields a name. The
// "critical," cases put a BOOLEAN before extnValue, so the parser has to look past it. An empty
// config adds no extension and yields an empty list.
TEST_F(X509ParserTest, KeyUsage_NamesSetBitsAndReadsValueAfterCriticalFlag) {
    struct Case {
        const char* config;
        Names expected;
    } cases[] = {
        {"", {}},
        {"digitalSignature,nonRepudiation", {"digitalSignature", "nonRepudiation"}},
        {"critical,digitalSignature,nonRepudiation", {"digitalSignature", "nonRepudiation"}},
        {"critical,keyCertSign,cRLSign", {"keyCertSign", "cRLSign"}},
        // encipherOnly (last bit of octet 1) and decipherOnly (octet 2) have no name.
        {"keyEncipherment,dataEncipherment,keyAgreement,encipherOnly,decipherOnly",
         {"keyEncipherment", "dataEncipherment", "keyAgreement"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        CertSpec s = spec();
        s.keyUsage = c.config;
        EXPECT_EQ(parse(makeCertificate(s)).keyUsage, c.expected);
    }
}

// makeCertificate adds the unknown critical extension before QCStatements, so the second case
// shows that an unrecognised critical extension neither stops the scan nor causes rejection. Key
// usage is read in all three cases.
TEST_F(X509ParserTest, QcStatements_MarkQualifiedBesideUnknownCriticalExtension) {
    struct Case {
        const char* name;
        bool qc;
        bool unknownCritical;
    } cases[] = {
        {"qc only", true, false},
        {"qc after unknown critical", true, true},
        {"unknown critical only", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertSpec s = spec();
        s.keyUsage = "critical,nonRepudiation";
        s.qcStatements = c.qc;
        s.unknownCriticalExtension = c.unknownCritical;
        const CertificateInfo info = parse(makeCertificate(s));
        EXPECT_EQ(info.isQualified, c.qc);
        EXPECT_EQ(info.keyUsage, Names{"nonRepudiation"});
    }
}

TEST_F(X509ParserTest, Names_DecodedInEncodedOrderPerStringType) {
    struct Case {
        const char* name;
        std::vector<NameEntry> entries;
        const char* expected;
    } cases[] = {
        {"Turkish UTF8String, country first",
         {{"C", MBSTRING_UTF8, "TR"},
          {"O", MBSTRING_UTF8, "Türkiye Bilişim A.Ş."},
          {"CN", MBSTRING_UTF8, "Çağrı Öztürk"}},
         "C=TR,O=Türkiye Bilişim A.Ş.,CN=Çağrı Öztürk"},
        {"BMPString",  // OpenSSL refuses surrogates here; those are covered on the helper below
         {{"CN", V_ASN1_BMPSTRING, std::string("\x01\x1E\x00\xFC\x00z\x00" "e\x00l", 10)}},
         "CN=Ğüzel"},
        {"TeletexString with Turkish and Latin-1 octets",
         {{"CN", V_ASN1_T61STRING, "\xDDzmir \xFE" "ehir caf\xE9"}},
         "CN=İzmir şehir café"},
        {"attribute names, unknown OIDs dotted",
         {{"2.5.4.3", MBSTRING_UTF8, "cn"},
          {"2.5.4.6", MBSTRING_UTF8, "TR"},
          {"2.5.4.7", MBSTRING_UTF8, "l"},
          {"2.5.4.8", MBSTRING_UTF8, "st"},
          {"2.5.4.10", MBSTRING_UTF8, "o"},
          {"2.5.4.11", MBSTRING_UTF8, "ou"},
          {"2.5.4.5", MBSTRING_UTF8, "12345678901"},
          {"2.5.4.4", MBSTRING_UTF8, "sn"},
          {"2.5.4.42", MBSTRING_UTF8, "gn"},
          {"2.5.4.12", MBSTRING_UTF8, "t"},
          {"1.2.840.113549.1.9.1", MBSTRING_UTF8, "a@b.tr"},
          {"2.5.4.97", MBSTRING_UTF8, "VATTR-1234567890"},
          {"2.5.4.65", MBSTRING_UTF8, "pseudo"},
          {"1.3.6.1.4.1.55555.7", MBSTRING_UTF8, "x"}},
         "CN=cn,C=TR,L=l,ST=st,O=o,OU=ou,SERIALNUMBER=12345678901,SN=sn,GN=gn,T=t,E=a@b.tr,"
         "organizationIdentifier=VATTR-1234567890,2.5.4.65=pseudo,1.3.6.1.4.1.55555.7=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CertSpec s = spec();
        s.subject = c.entries;
        s.issuer = c.entries;
        const CertificateInfo info = parse(makeCertificate(s));
        EXPECT_EQ(info.subject, c.expected);
        EXPECT_EQ(info.issuer, c.expected);
    }
}

// Two-digit UTCTime years below 50 map to 20YY and the rest to 19YY, so "49…" is 2049 and "50…" is
// 1950. Fifteen-character text is written as GeneralizedTime. 2060 is a leap year, so February 29
// must be accepted. Each result is also compared with OpenSSL's reading.
TEST_F(X509ParserTest, ValidityTimes_UseRfc5280PivotAndGeneralizedTimeLikeOpenSsl) {
    struct Case {
        const char* text;
        DateTime expected;
    } cases[] = {
        {"491231235959Z", utc(2049, 12, 31, 23, 59, 59)},
        {"500101000000Z", utc(1950, 1, 1)},
        {"700101000000Z", utc(1970, 1, 1)},
        {"760101000000Z", utc(1976, 1, 1)},
        {"20600229120000Z", utc(2060, 2, 29, 12)},
        // RFC 5280 4.1.2.5 "no well-defined expiration date", and the first
        // year: both beyond the 1677-2262 of the clock's nanoseconds.
        {"99991231235959Z", utc(9999, 12, 31, 23, 59, 59)},
        {"00010101000000Z", utc(1, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CertSpec s = spec();
        s.notBefore = c.text;
        s.notAfter = c.text;
        const Bytes der = makeCertificate(s);
        const CertificateInfo info = parse(der);
        EXPECT_EQ(info.notBefore, c.expected);
        EXPECT_EQ(info.notAfter, c.expected);
        EXPECT_EQ(info.notBefore, openSslTime(X509_get0_notBefore(openSslView(der).get())));
    }
}

// Every strict prefix, from empty up to one octet short, must throw. The certificate carries key
// usage and QC statements, so cuts that land inside the extensions block are covered too.
TEST_F(X509ParserTest, TruncatedCertificate_ThrowsAtEveryLength) {
    CertSpec s = spec();
    s.keyUsage = "digitalSignature";
    s.qcStatements = true;
    const Bytes der = makeCertificate(s);
    for (std::size_t n = 0; n < der.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes prefix(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(parse(prefix), CertificateParseError);
    }
}

// ---------------------------------------------------------------------------
// Hand-built certificates for shapes OpenSSL will not write

Bytes name(std::string_view cn) {
    // A Name with one RDN holding only a commonName UTF8String.
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& rdns) {
            rdns.set([&](der::Writer& rdn) {
                rdn.sequence([&](der::Writer& atv) {
                    atv.oid("2.5.4.3");
                    atv.utf8String(cn);
                });
            });
        });
    });
}

// An AlgorithmIdentifier with only the OID and no parameters field, not even NULL.
Bytes algorithmIdentifier(std::string_view oid) {
    return der::build([&](der::Writer& w) { w.sequence([&](der::Writer& s) { s.oid(oid); }); });
}

// The key octets are placed in the BIT STRING unchanged; they need not be a well-formed key for
// the chosen algorithm, which the fallback tests rely on.
Bytes spkiOf(const Bytes& algorithm, const Bytes& key) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& s) {
            s.raw(algorithm);
            s.bitString(key);
        });
    });
}

// An Extension with no critical BOOLEAN, so extnValue directly follows the OID.
Bytes extension(std::string_view oid, const Bytes& value) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& s) {
            s.oid(oid);
            s.octetString(value);
        });
    });
}

// One octet of flags, most significant bit first: 0x80 is digitalSignature, 0x40 nonRepudiation,
// 0x04 keyCertSign and 0x02 cRLSign. For example 0x86 = 0x80 + 0x04 + 0x02 gives digitalSignature,
// keyCertSign and cRLSign.
Bytes keyUsageValue(std::uint8_t bits) {
    return der::build([&](der::Writer& w) { w.bitString(ByteView(&bits, 1), 1); });
}

// The [3] EXPLICIT wrapper (octet A3) around a SEQUENCE of the given Extension encodings, which
// are copied verbatim so malformed members can be included.
Bytes extensionsBlock(const std::vector<Bytes>& extensions) {
    return der::build([&](der::Writer& w) {
        w.explicitTag(3, [&](der::Writer& block) {
            block.sequence([&](der::Writer& seq) {
                for (const auto& e : extensions) seq.raw(e);
            });
        });
    });
}

Bytes encoded(std::uint8_t tag, ByteView content) {
    return der::build([&](der::Writer& w) { w.element(tag, content); });
}

// A TBSCertificate kept as separately encoded fields, so a test can replace, clear or corrupt one
// of them. The defaults are v3, serial 1, ECDSA with SHA-256, UTCTime validity from 2026 to 2036,
// and a P-256 key whose 65-octet point starts with 0x04. The parser accepts the defaults, as the
// fallback tests show.
struct HandCert {
    // Reset it to get the v1 shape, with no [0] version field at all.
    std::optional<Bytes> version =
        der::build([](der::Writer& w) { w.explicitTag(0, [](der::Writer& v) { v.integer(2); }); });
    Bytes serial = encoded(der::tag::kInteger, Bytes{0x01});
    Bytes signature = algorithmIdentifier("1.2.840.10045.4.3.2");
    Bytes issuer = name("Issuer");
    Bytes validity = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& v) {
            v.element(der::tag::kUtcTime, asBytes("260101000000Z"));
            v.element(der::tag::kUtcTime, asBytes("360101000000Z"));
        });
    });
    Bytes subject = name("Subject");
    Bytes spki = spkiOf(der::build([](der::Writer& w) {
                            w.sequence([](der::Writer& s) {
                                s.oid("1.2.840.10045.2.1");
                                s.oid("1.2.840.10045.3.1.7");
                            });
                        }),
                        [] {
                            Bytes point(65, 0x11);
                            point[0] = 0x04;
                            return point;
                        }());
    // Encodings appended after the key, such as unique IDs or extensions blocks, in the given
    // order.
    std::vector<Bytes> tail;

    // Concatenates the fields in certificate order. A cleared field adds no bytes, which is how
    // the "missing" cases drop a field entirely.
    Bytes tbsContent() const {
        Bytes out;
        auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
        if (version) add(*version);
        for (const Bytes* b : {&serial, &signature, &issuer, &validity, &subject, &spki}) add(*b);
        for (const auto& t : tail) add(t);
        return out;
    }
    // Wraps the TBS in a SEQUENCE and adds the outer AlgorithmIdentifier and a one-octet BIT
    // STRING as the signature.
    Bytes encode() const {
        return der::build([&](der::Writer& w) {
            w.sequence([&](der::Writer& cert) {
                cert.element(der::tag::kSequence, tbsContent());
                cert.raw(algorithmIdentifier("1.2.840.10045.4.3.2"));
                cert.bitString(Bytes{0x00});
            });
        });
    }
};

// Every case must throw CertificateParseError; none may return a partial CertificateInfo.
TEST(X509ParserHandBuilt, MalformedShapes_Throw) {
    struct Case {
        const char* name;
        Bytes der;
    };
    // Starts from the default HandCert, so each mutated case differs from a certificate the parser
    // accepts in one field only.
    auto with = [](auto mutate) {
        HandCert c;
        mutate(c);
        return c.encode();
    };
    const Bytes valid = HandCert{}.encode();
    // Replacing the second octet with 0x84 announces four length octets, which take the next four
    // content octets as a length far beyond the input. 0x80 there is the indefinite-length form,
    // which DER does not allow. "version 1 with only five fields" has neither version nor key, so
    // only five TBS children remain.
    const Case cases[] = {
        {"empty input", {}},
        {"not a SEQUENCE", encoded(der::tag::kSet, HandCert{}.tbsContent())},
        {"last octet missing", Bytes(valid.begin(), valid.end() - 1)},
        {"length beyond input", [&] { Bytes b = valid; b[1] = 0x84; return b; }()},
        {"TBSCertificate not a SEQUENCE", der::build([](der::Writer& w) {
             w.sequence([](der::Writer& s) { s.integer(1); });
         })},
        {"empty Certificate SEQUENCE", encoded(der::tag::kSequence, {})},
        {"serial is an OCTET STRING", with([](HandCert& c) { c.serial = encoded(der::tag::kOctetString, Bytes{1}); })},
        {"serial is an empty INTEGER", with([](HandCert& c) { c.serial = encoded(der::tag::kInteger, {}); })},
        {"issuer is a SET", with([](HandCert& c) { c.issuer[0] = der::tag::kSet; })},
        {"validity is a UTCTime",
         with([](HandCert& c) { c.validity = encoded(der::tag::kUtcTime, asBytes("260101000000Z")); })},
        {"validity lacks notAfter", with([](HandCert& c) {
             c.validity = der::build([](der::Writer& w) {
                 w.sequence([](der::Writer& v) { v.element(der::tag::kUtcTime, asBytes("260101000000Z")); });
             });
         })},
        {"subject is a UTF8String",
         with([](HandCert& c) { c.subject = encoded(der::tag::kUtf8String, asBytes("CN=x")); })},
        {"public key algorithm not a SEQUENCE", with([](HandCert& c) {
             c.spki = spkiOf(der::build([](der::Writer& w) { w.oid("1.2.840.10045.2.1"); }), Bytes(65, 4));
         })},
        {"public key algorithm OID is a string", with([](HandCert& c) {
             c.spki = spkiOf(der::build([](der::Writer& w) {
                                 w.sequence([](der::Writer& s) { s.utf8String("1.2.840.10045.2.1"); });
                             }),
                             Bytes(65, 4));
         })},
        {"empty subjectPublicKeyInfo", with([](HandCert& c) { c.spki = encoded(der::tag::kSequence, {}); })},
        {"subjectPublicKeyInfo missing", with([](HandCert& c) { c.spki.clear(); })},
        {"version 1 with only five fields", with([](HandCert& c) {
             c.version.reset();
             c.spki.clear();
         })},
        {"attribute type is a string", with([](HandCert& c) {
             c.subject = der::build([](der::Writer& w) {
                 w.sequence([](der::Writer& n) {
                     n.set([](der::Writer& rdn) {
                         rdn.sequence([](der::Writer& atv) {
                             atv.utf8String("2.5.4.3");
                             atv.utf8String("x");
                         });
                     });
                 });
             });
         })},
        {"RDN holds a truncated element", with([](HandCert& c) {
             // The inner 30 05 claims five content octets but only one follows; unlike the odd
             // children ParseDN skips, a truncated element fails the whole certificate.
             c.subject = encoded(der::tag::kSequence, encoded(der::tag::kSet, Bytes{0x30, 0x05, 0x06}));
         })},
        {"truncated element after the key", with([](HandCert& c) { c.tail.push_back(Bytes{0xA3, 0x05, 0x30}); })},
        {"key is not a BIT STRING", with([](HandCert& c) {
             c.spki = der::build([&](der::Writer& w) {
                 w.sequence([&](der::Writer& s) {
                     s.raw(algorithmIdentifier("1.2.840.10045.2.1"));
                     s.octetString(Bytes(65, 4));
                 });
             });
         })},
        {"key missing",
         with([](HandCert& c) { c.spki = encoded(der::tag::kSequence, algorithmIdentifier("1.2.840.10045.2.1")); })},
        {"indefinite length", [&] { Bytes b = valid; b[1] = 0x80; return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(X509Parser::parse(c.der, "check", {}), CertificateParseError);
    }
}

// Unreadable or unrecognised keys give fallback values and never throw. An unknown OID is shown
// dotted with size 0. RSA-PSS is named with size 0 even for a readable modulus. A malformed RSA
// key gives size 0. An EC size comes only from the point length, so a 33-octet compressed point
// gives (33 − 1) × 4 = 128. An undecodable OID gives an empty name.
TEST(X509ParserHandBuilt, UnusualKeysAndSerials_FallBackWithoutThrowing) {
    const Bytes rsaOid = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& s) {
            s.oid("1.2.840.113549.1.1.1");
            s.null();
        });
    });
    // RSAPublicKey whose modulus carries a redundant leading zero octet and a
    // 1025-bit value: the length counts the value, not the octets.
    const Bytes oddModulus = der::build([](der::Writer& w) {
        // 130 octets: a redundant 00, then 01, then 128 zero octets. The value has 1 + 128 × 8 =
        // 1025 significant bits.
        w.sequence([](der::Writer& k) {
            Bytes n(130, 0x00);
            n[1] = 0x01;
            k.element(der::tag::kInteger, n);
            k.integer(65537);
        });
    });
    struct Case {
        const char* name;
        Bytes spki;
        const char* algorithm;
        int keySize;
    } cases[] = {
        {"Ed25519 OID", spkiOf(algorithmIdentifier("1.3.101.112"), Bytes(32, 7)), "1.3.101.112", 0},
        {"RSA-PSS", spkiOf(algorithmIdentifier("1.2.840.113549.1.1.10"), oddModulus), "RSA-PSS", 0},
        {"RSA key not a SEQUENCE", spkiOf(rsaOid, Bytes{0x04, 0x01, 0x00}), "RSA", 0},
        {"RSA key empty", spkiOf(rsaOid, {}), "RSA", 0},
        {"RSA modulus with a redundant zero octet", spkiOf(rsaOid, oddModulus), "RSA", 1025},
        {"EC point empty", spkiOf(algorithmIdentifier("1.2.840.10045.2.1"), {}), "EC", 0},
        {"EC compressed point", spkiOf(algorithmIdentifier("1.2.840.10045.2.1"), Bytes(33, 2)), "EC", 128},
        {"algorithm OID undecodable", spkiOf(encoded(der::tag::kSequence, encoded(der::tag::kOid, Bytes{0x80})),
                                             Bytes(65, 4)),
         "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandCert cert;
        cert.spki = c.spki;
        CertificateInfo info;
        ASSERT_NO_THROW(info = X509Parser::parse(cert.encode(), "check", {}));
        EXPECT_EQ(info.keyAlgorithm, c.algorithm);
        EXPECT_EQ(info.keySize, c.keySize);
    }

    HandCert redundantSerial;
    // Non-minimal leading zero octets are accepted and every leading zero digit is dropped: 00 00
    // 0F A0 prints as "FA0".
    redundantSerial.serial = encoded(der::tag::kInteger, Bytes{0x00, 0x00, 0x0F, 0xA0});
    EXPECT_EQ(X509Parser::parse(redundantSerial.encode(), "check", {}).serialNumber, "FA0");
}

// Extensions are read as every other user of the certificate reads them (and
// as OpenSSL does): a malformed Extension or a second block refuses the whole
// certificate, so that no certificate is listed that cannot sign or be
// checked. Unknown extensions, critical or not, are kept and passed over.
TEST(X509ParserHandBuilt, Extensions_ReadOrRefusedAsAWhole) {
    // 0xC0 sets the first two bits, so the expected names are digitalSignature and nonRepudiation.
    const Bytes ku = extension("2.5.29.15", keyUsageValue(0xC0));
    // The QCStatements value is an empty SEQUENCE, yet the first two cases expect isQualified, so
    // the extension's presence is enough here.
    const Bytes qc = extension("1.3.6.1.5.5.7.1.3", encoded(der::tag::kSequence, {}));
    const Bytes unknownCritical = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& s) {
            s.oid("1.2.3.4.5");
            s.boolean(true);
            s.octetString(Bytes{0x05, 0x00});
        });
    });
    // An Extension whose first child is an INTEGER, where an OID must stand.
    const Bytes badFirstChild = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& s) {
            s.integer(15);
            s.octetString(Bytes{});
        });
    });
    const Bytes undecodableOid = encoded(der::tag::kSequence, encoded(der::tag::kOid, Bytes{0x80, 0x01}));
    const Bytes truncated{0x30, 0x7F, 0x06};  // claims more than the block holds
    struct Case {
        const char* name;
        std::vector<Bytes> tail;
        std::optional<Names> keyUsage;  // nullopt: the certificate is refused
        bool qualified;
    } cases[] = {
        {"key usage and QC statements", {extensionsBlock({ku, unknownCritical, qc})},
         Names{"digitalSignature", "nonRepudiation"}, true},
        {"issuerUniqueID before the block", {encoded(0x81, Bytes{0x00, 0xAA}), extensionsBlock({qc})}, Names{}, true},
        {"extension whose first field is not an OID", {extensionsBlock({ku, badFirstChild, qc})}, std::nullopt, false},
        {"undecodable OID", {extensionsBlock({undecodableOid, ku})}, std::nullopt, false},
        {"truncated extension", {extensionsBlock({qc, truncated, ku})}, std::nullopt, false},
        {"member that is not a SEQUENCE", {extensionsBlock({encoded(der::tag::kInteger, Bytes{5}), qc})},
         std::nullopt, false},
        {"empty member", {extensionsBlock({encoded(der::tag::kSequence, {}), qc})}, std::nullopt, false},
        {"block that is not a SEQUENCE", {encoded(0xA3, encoded(der::tag::kSet, qc))}, std::nullopt, false},
        {"two blocks", {extensionsBlock({ku}), extensionsBlock({qc})}, std::nullopt, false},
        {"unknown context tag", {encoded(0xA4, ku), extensionsBlock({qc})}, std::nullopt, false},
    };
    // Refused cases must also fail splitCertificate, so both readers reject the same inputs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandCert cert;
        cert.tail = c.tail;
        if (!c.keyUsage) {
            EXPECT_THROW(X509Parser::parse(cert.encode(), "check", {}), CertificateParseError);
            EXPECT_FALSE(splitCertificate(cert.encode()));
            continue;
        }
        CertificateInfo info;
        ASSERT_NO_THROW(info = X509Parser::parse(cert.encode(), "check", {}));
        EXPECT_EQ(info.keyUsage, *c.keyUsage);
        EXPECT_EQ(info.isQualified, c.qualified);
    }
}

// A UTCTime with month 13 and a GeneralizedTime of only a year cannot be read; each falls back to
// the time of the call, which must lie between the two now() readings.
TEST(X509ParserHandBuilt, UnreadableTimes_GiveThePresentInsteadOfThrowing) {
    HandCert cert;
    cert.validity = der::build([](der::Writer& w) {
        w.sequence([](der::Writer& v) {
            v.element(der::tag::kUtcTime, asBytes("261301000000Z"));
            v.element(der::tag::kGeneralizedTime, asBytes("2026"));
        });
    });
    const DateTime before = now();
    const CertificateInfo info = X509Parser::parse(cert.encode(), "check", {});
    const DateTime after = now();
    EXPECT_GE(info.notBefore, before);
    EXPECT_LE(info.notBefore, after);
    EXPECT_GE(info.notAfter, before);
    EXPECT_LE(info.notAfter, after);
}

// ---------------------------------------------------------------------------
// Helpers on single elements

der::Element sequenceOf(const std::vector<Bytes>& children) {
    // Same keep-alive store as primitive, so the returned element's view stays valid for the rest
    // of the run.
    static std::vector<Bytes> keep;
    Bytes content;
    for (const auto& c : children) content.insert(content.end(), c.begin(), c.end());
    keep.push_back(encoded(der::tag::kSequence, content));
    return elementOf(keep.back());
}

// An AttributeTypeAndValue with a UTF8String value.
Bytes atv(std::string_view oid, std::string_view value) {
    return der::build([&](der::Writer& w) {
        w.sequence([&](der::Writer& s) {
            s.oid(oid);
            s.utf8String(value);
        });
    });
}

// Members of one SET are joined with the same "," used between RDNs, and no "+" is used. Odd
// children are passed over rather than thrown on: a SEQUENCE in place of a SET, a bare string, an
// ATV with no value and an empty SET all contribute nothing.
TEST(X509ParserHelpers, ParseDN_KeepsEncodedMemberOrderAndSkipsOddChildren) {
    auto set = [](const std::vector<Bytes>& members) {
        Bytes content;
        for (const auto& m : members) content.insert(content.end(), m.begin(), m.end());
        return encoded(der::tag::kSet, content);
    };
    // Not in DER SET OF order (OU sorts after CN): the decoded order is kept.
    EXPECT_EQ(Access::parseDN(sequenceOf({set({atv("2.5.4.11", "Unit"), atv("2.5.4.3", "Name")}),
                                          set({atv("2.5.4.6", "TR")})})),
              "OU=Unit,CN=Name,C=TR");

    // A SEQUENCE holding only the OID, so the ATV has no value and is skipped.
    const Bytes shortMember = encoded(der::tag::kSequence, der::build([](der::Writer& w) { w.oid("2.5.4.3"); }));
    // An RDN-like SEQUENCE (not a SET) is passed over even though its member
    // would read fine.
    EXPECT_EQ(Access::parseDN(sequenceOf({encoded(der::tag::kSequence, atv("2.5.4.10", "not in a SET")),
                                          set({encoded(der::tag::kUtf8String, asBytes("bare")), shortMember,
                                               atv("2.5.4.3", "kept")}),
                                          set({})})),
              "CN=kept");
    // A DN with no RDNs gives an empty string.
    EXPECT_EQ(Access::parseDN(sequenceOf({})), "");
}

TEST(X509ParserHelpers, DecodeAsn1String_ChoosesDecodingByTag) {
    struct Case {
        const char* name;
        std::uint8_t tag;
        std::string content;
        std::string expected;
    } cases[] = {
        {"UTF8String", der::tag::kUtf8String, "Ağ", "Ağ"},
        {"UTF8String malformed", der::tag::kUtf8String, "A\xFF" "B", "A\uFFFD" "B"},
        {"PrintableString as Latin-1", der::tag::kPrintableString, "caf\xE9", "café"},
        {"IA5String as Latin-1", der::tag::kIa5String, "\xE9", "é"},
        {"GraphicString as Latin-1", 0x19, "\xE9", "é"},
        {"TeletexString Turkish", der::tag::kT61String, "\xDD\xFE", "İş"},
        {"TeletexString Latin-1", der::tag::kT61String, "\xE9", "é"},
        {"BMPString odd length", der::tag::kBmpString, std::string("\x00" "A\x00" "B\x00", 5), "AB"},
        {"BMPString surrogate pair", der::tag::kBmpString, std::string("\xD8\x3D\xDE\x00", 4), "😀"},
        {"BMPString lone surrogate", der::tag::kBmpString, std::string("\xD8\x3D\x00" "A", 4), "\uFFFD" "A"},
        {"VisibleString valid UTF-8", der::tag::kVisibleString, "caf\xC3\xA9", "café"},
        {"UniversalString invalid UTF-8 via T.61", der::tag::kUniversalString, "\xDD" "A", "İA"},
        {"OCTET STRING invalid UTF-8 via T.61", der::tag::kOctetString, "\xE9", "é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::decodeAsn1String(primitive(c.tag, c.content)), c.expected);
    }
}

// The twelve listed octets map to the Turkish letters shown; every other octet, including 0x7F and
// 0x80, maps to the code point of the same value.
TEST(X509ParserHelpers, DecodeT61_MapsTurkishOctetsAndLatin1Otherwise) {
    const Bytes turkish{199, 208, 214, 220, 221, 222, 231, 240, 246, 252, 253, 254};
    EXPECT_EQ(Access::decodeT61(turkish), "ÇĞÖÜİŞçğöüış");
    const Bytes other{'A', 0x7F, 0x80, 0xE9, 0xFF};
    EXPECT_EQ(Access::decodeT61(other), "A\x7F\u0080éÿ");
}

// Switches the process's local zone for one test so that local and UTC
// readings differ wherever the test runs.
class ScopedTimeZone {
public:
    // The value is saved before the change so the destructor can put it back; tzset makes the C
    // library read the new TZ at once.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // nullopt means TZ was unset, so the destructor unsets it instead of setting it to an empty
    // string.
    std::optional<std::string> m_old;
};

// UTCTime must be exactly 13 characters ending in Z, and an invalid date such as February 30 is
// refused. GeneralizedTime takes a fraction (".25" gives 250 ms) and a ±HHMM offset: 10:11:12 at
// +0130 is 08:41:12 UTC. GeneralizedTime with no zone falls back to now. Other tags are read as
// UTCTime when exactly 13 octets long and otherwise fall back.
TEST(X509ParserHelpers, ParseTime_ReadsEachTimeFormAndFallsBackToNow) {
    // A POSIX TZ for a zone three hours ahead of UTC, so any reading done in local time would be
    // off by three hours and fail the exact comparisons.
    ScopedTimeZone zone("<+03>-3");
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        std::uint8_t tag;
        const char* text;
        std::optional<DateTime> expected;  // nullopt: the present time
    } cases[] = {
        {"UTCTime last year of 20YY", der::tag::kUtcTime, "491231235959Z", utc(2049, 12, 31, 23, 59, 59)},
        {"UTCTime first year of 19YY", der::tag::kUtcTime, "500101000000Z", utc(1950, 1, 1)},
        {"UTCTime 1976", der::tag::kUtcTime, "760101000000Z", utc(1976, 1, 1)},
        {"UTCTime without Z", der::tag::kUtcTime, "491231235959", std::nullopt},
        {"UTCTime with offset", der::tag::kUtcTime, "4912312359+0100", std::nullopt},
        {"UTCTime February 30", der::tag::kUtcTime, "260230000000Z", std::nullopt},
        {"UTCTime letters", der::tag::kUtcTime, "49123123595AZ", std::nullopt},
        {"GeneralizedTime Z", der::tag::kGeneralizedTime, "20500101000000Z", utc(2050, 1, 1)},
        {"GeneralizedTime no expiry", der::tag::kGeneralizedTime, "99991231235959Z", utc(9999, 12, 31, 23, 59, 59)},
        {"GeneralizedTime year 1", der::tag::kGeneralizedTime, "00010101000000Z", utc(1, 1, 1)},
        {"GeneralizedTime 9999 without zone", der::tag::kGeneralizedTime, "99991231235959", std::nullopt},
        {"GeneralizedTime fraction", der::tag::kGeneralizedTime, "20260315101112.25Z",
         utc(2026, 3, 15, 10, 11, 12) + milliseconds(250)},
        {"GeneralizedTime offset", der::tag::kGeneralizedTime, "20260315101112+0130", utc(2026, 3, 15, 8, 41, 12)},
        {"GeneralizedTime without zone", der::tag::kGeneralizedTime, "20260315101112", std::nullopt},
        {"GeneralizedTime too short", der::tag::kGeneralizedTime, "202603151011Z", std::nullopt},
        {"GeneralizedTime trailing junk", der::tag::kGeneralizedTime, "20260315101112Zjunk", std::nullopt},
        {"other tag, 13 octets, pivot 50", der::tag::kPrintableString, "491231235959Z", utc(2049, 12, 31, 23, 59, 59)},
        {"other tag, 13 octets, no Z", der::tag::kPrintableString, "491231235959X", std::nullopt},
        {"other tag, 13 octets, 19YY", der::tag::kOctetString, "500101000000Z", utc(1950, 1, 1)},
        {"other tag, other length", der::tag::kPrintableString, "20260101000000Z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DateTime before = now();
        // now() is read before and after the call so a fallback result can be bounded without
        // knowing the exact instant.
        const DateTime t = Access::parseTime(primitive(c.tag, c.text));
        const DateTime after = now();
        if (c.expected) {
            EXPECT_EQ(t, *c.expected);
        } else {
            EXPECT_GE(t, before);
            EXPECT_LE(t, after);
        }
    }
}

// Any value that is not a readable BIT STRING gives an empty list instead of throwing. The
// non-minimal long-form length 81 02 is still accepted. A BIT STRING holding only its unused-bits
// octet has no bits to name, and encipherOnly alone yields nothing.
TEST(X509ParserHelpers, ParseKeyUsage_UnreadableValueGivesEmptyList) {
    struct Case {
        const char* name;
        Bytes value;  // extnValue's content
        Names expected;
    } cases[] = {
        {"three bits", keyUsageValue(0x86), {"digitalSignature", "keyCertSign", "cRLSign"}},
        {"one bit", keyUsageValue(0x40), {"nonRepudiation"}},
        {"long-form length", Bytes{0x03, 0x81, 0x02, 0x07, 0x80}, {"digitalSignature"}},
        {"INTEGER instead of a BIT STRING", encoded(der::tag::kInteger, Bytes{0x80}), {}},
        {"BIT STRING without bits", Bytes{0x03, 0x01, 0x00}, {}},
        {"no bits set", keyUsageValue(0x00), {}},
        {"only encipherOnly", keyUsageValue(0x01), {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::parseKeyUsage(c.value), c.expected);
    }
}

}  // namespace
}  // namespace korvessa::crypto
