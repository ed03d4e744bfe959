#include "core/pki/x509_parser.h"

#include <bit>
#include <chrono>
#include <climits>
#include <optional>

#include "core/crypto/digest.h"
#include "core/pki/certificate_parts.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kKeyUsageOid = "2.5.29.15";
constexpr std::string_view kQcStatementsOid = "1.3.6.1.5.5.7.1.3";

// Children of a constructed element in encoded order. Throws when its content
// is not a run of complete TLVs: the certificate is truncated or corrupt.
// Lengths in any definite form, as the certificate around them.
std::vector<der::Element> childrenOf(const der::Element& parent, const char* what) {
    std::vector<der::Element> out;
    der::Reader r(parent.content, 0, der::Lengths::anyDefinite);
    while (!r.empty()) {
        der::Element e;
        if (!r.readElement(e)) throw CertificateParseError(std::string(what) + " holds malformed or truncated DER");
        out.push_back(e);
    }
    return out;
}

const der::Element& requireTag(const der::Element& e, std::uint8_t expected, const char* what) {
    if (e.tag != expected) throw CertificateParseError(std::string(what) + " has an unexpected type");
    return e;
}

std::string latin1ToUtf8(ByteView octets) {
    std::string out;
    out.reserve(octets.size());
    for (auto b : octets) appendUtf8(out, b);
    return out;
}

// Bit length of a two's-complement INTEGER; a negative value counts like its
// complement, so -1 has length 0 and -256 has length 8.
int integerBitLength(ByteView content) {
    const bool negative = !content.empty() && (content[0] & 0x80);
    std::size_t i = 0;
    auto octet = [&](std::size_t k) { return static_cast<std::uint8_t>(negative ? ~content[k] : content[k]); };
    while (i < content.size() && octet(i) == 0) ++i;
    if (i == content.size()) return 0;
    const std::size_t bits = (content.size() - i - 1) * 8 + static_cast<std::size_t>(std::bit_width(octet(i)));
    return bits > INT_MAX ? 0 : static_cast<int>(bits);
}

}  // namespace

CertificateInfo X509Parser::parse(ByteView der, const std::string& tokenId, ByteView keyId) {
    // The signature is not checked here (that is chain validation's job).
    const ParsedCertificate cert = parseCertificate(der);
    CertificateInfo info;
    info.serialNumber = _serialToHex(cert.serialNumber.content);
    info.issuer = _parseDN(cert.issuer);
    info.notBefore = _parseTime(cert.notBefore);
    info.notAfter = _parseTime(cert.notAfter);
    info.subject = _parseDN(cert.subject);
    info.keyAlgorithm = _oidToAlgorithmName(cert.publicKeyAlgorithmOid);
    info.keySize = _keySize(info.keyAlgorithm, cert.subjectPublicKey);
    // Criticality is not enforced: this record is for display and matching,
    // and an unknown critical extension must not hide a token's certificate.
    if (const ExtensionView* keyUsage = cert.extension(kKeyUsageOid)) info.keyUsage = _parseKeyUsage(keyUsage->value);
    // RFC 3739 3.2.6; the statements themselves are not read.
    info.isQualified = cert.extension(kQcStatementsOid) != nullptr;

    // The certificate itself in DER, without whatever padding its container
    // added: what signing embeds and what the thumbprint is taken over.
    info.derBytes = certificateDer(cert);
    info.thumbprint = toHexUpper(sha1(info.derBytes));
    info.id = keyId.empty() ? info.thumbprint : toHex(keyId);
    info.tokenId = tokenId;
    return info;
}

std::string X509Parser::_parseDN(const der::Element& name) {
    //   Name ::= CHOICE { rdnSequence  RDNSequence }
    //   RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
    //   RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
    //   AttributeTypeAndValue ::= SEQUENCE {
    //     type     AttributeType,            -- OBJECT IDENTIFIER
    //     value    AttributeValue }          -- ANY, usually DirectoryString
    // Encoded order, not the reversed RFC 4514 order, and no escaping: the text
    // is for display and for the "CN=" lookup.
    std::string out;
    for (const der::Element& rdn : childrenOf(name, "Name")) {
        if (rdn.tag != der::tag::kSet) continue;
        for (const der::Element& member : childrenOf(rdn, "RelativeDistinguishedName")) {
            if (member.tag != der::tag::kSequence) continue;
            const std::vector<der::Element> pair = childrenOf(member, "AttributeTypeAndValue");
            if (pair.size() < 2) continue;
            const auto type = der::decodeOid(requireTag(pair[0], der::tag::kOid, "attribute type").content);
            if (!type) throw CertificateParseError("attribute type is a malformed OID");
            if (!out.empty()) out += ',';
            out += _oidToAttributeName(*type);
            out += '=';
            out += _decodeAsn1String(pair[1]);
        }
    }
    return out;
}

std::string X509Parser::_oidToAttributeName(std::string_view oid) {
    struct Entry {
        std::string_view oid;
        std::string_view name;
    };
    static constexpr Entry kNames[] = {
        {"2.5.4.3", "CN"},  {"2.5.4.6", "C"},   {"2.5.4.7", "L"},  {"2.5.4.8", "ST"},
        {"2.5.4.10", "O"},  {"2.5.4.11", "OU"}, {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.4", "SN"},  {"2.5.4.42", "GN"}, {"2.5.4.12", "T"}, {"1.2.840.113549.1.9.1", "E"},
        {"2.5.4.97", "organizationIdentifier"},
    };
    for (const Entry& e : kNames)
        if (e.oid == oid) return std::string(e.name);
    return std::string(oid);
}

std::string X509Parser::_decodeAsn1String(const der::Element& value) {
    const ByteView c = value.content;
    switch (value.tag) {
        case der::tag::kUtf8String:
            return decodeUtf8Lenient(c);
        case der::tag::kPrintableString:
        case der::tag::kIa5String:
        case 0x19:  // GraphicString
            return latin1ToUtf8(c);
        case der::tag::kT61String:
            return _decodeT61(c);
        case der::tag::kBmpString:
            return _decodeBmpString(c);
        default: {
            // VisibleString, UniversalString and anything else: UTF-8 when it
            // is valid, else T.61 (which maps every octet, so the final
            // one-octet-per-character fallback is never needed).
            std::string text = toString(c);
            if (isValidUtf8(text)) return text;
            return _decodeT61(c);
        }
    }
}

std::string X509Parser::_decodeBmpString(ByteView octets) {
    // UCS-2 big-endian (X.690 8.23.8); surrogate pairs are joined so that
    // UTF-16 writers are read right too, and a lone surrogate becomes U+FFFD.
    std::string out;
    const std::size_t units = octets.size() / 2;  // a trailing odd octet is dropped
    auto unit = [&](std::size_t i) { return static_cast<char32_t>((octets[2 * i] << 8) | octets[2 * i + 1]); };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string X509Parser::_decodeT61(ByteView octets) {
    // Turkish CAs put ISO 8859-9 letters into TeletexStrings; every other high
    // octet is read as ISO 8859-1.
    struct Entry {
        std::uint8_t octet;
        char32_t character;
    };
    static constexpr Entry kTurkish[] = {
        {199, U'Ç'}, {208, U'Ğ'}, {214, U'Ö'}, {220, U'Ü'}, {221, U'İ'}, {222, U'Ş'},
        {231, U'ç'}, {240, U'ğ'}, {246, U'ö'}, {252, U'ü'}, {253, U'ı'}, {254, U'ş'},
    };
    std::string out;
    out.reserve(octets.size());
    for (const std::uint8_t b : octets) {
        char32_t c = b;
        for (const Entry& e : kTurkish)
            if (e.octet == b) c = e.character;
        appendUtf8(out, c);
    }
    return out;
}

DateTime X509Parser::_parseTime(const der::Element& time) {
    if (time.tag == der::tag::kUtcTime || time.tag == der::tag::kGeneralizedTime) return readTime(time).value_or(now());
    // Some encoders tag a UTCTime text wrongly; 13 octets look like one.
    if (time.content.size() == 13) {
        der::Element asUtcTime = time;
        asUtcTime.tag = der::tag::kUtcTime;
        if (const auto t = readTime(asUtcTime)) return *t;
    }
    return now();
}

std::vector<std::string> X509Parser::_parseKeyUsage(ByteView extensionValue) {
    //   KeyUsage ::= BIT STRING {
    //        digitalSignature (0), nonRepudiation (1), keyEncipherment (2),
    //        dataEncipherment (3), keyAgreement (4), keyCertSign (5),
    //        cRLSign (6), encipherOnly (7), decipherOnly (8) }   -- RFC 5280 4.2.1.3
    // Bit 0 is the most significant bit of the first octet. encipherOnly and
    // decipherOnly only qualify keyAgreement and get no name of their own.
    der::Reader inner(extensionValue, 0, der::Lengths::anyDefinite);
    ByteView bits;
    std::uint8_t unusedBits = 0;
    if (!inner.readBitString(bits, unusedBits) || bits.empty()) return {};

    static constexpr std::pair<std::uint8_t, std::string_view> kBits[] = {
        {0x80, "digitalSignature"}, {0x40, "nonRepudiation"}, {0x20, "keyEncipherment"},
        {0x10, "dataEncipherment"}, {0x08, "keyAgreement"},   {0x04, "keyCertSign"},
        {0x02, "cRLSign"},
    };
    std::vector<std::string> names;
    for (const auto& [mask, name] : kBits)
        if (bits[0] & mask) names.emplace_back(name);
    return names;
}

std::string X509Parser::_oidToAlgorithmName(std::string_view oid) {
    if (oid == "1.2.840.113549.1.1.1") return "RSA";
    if (oid == "1.2.840.10045.2.1") return "EC";
    if (oid == "1.2.840.113549.1.1.10") return "RSA-PSS";
    return std::string(oid);
}

std::string X509Parser::_serialToHex(ByteView c) {
    // Two's complement, big-endian (X.690 8.3). RFC 5280 4.1.2.2 asks for a
    // positive serial, but some CAs have issued negative ones.
    const bool negative = !c.empty() && (c[0] & 0x80);
    Bytes magnitude(c.begin(), c.end());
    if (negative) {
        for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
        for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
            if (++*it != 0) break;
    }
    const std::string hex = toHexUpper(magnitude);
    const std::size_t first = hex.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : hex.substr(first);
    return negative ? "-" + digits : digits;
}

int X509Parser::_keySize(std::string_view algorithm, ByteView key) {
    if (algorithm == "RSA") {
        //   RSAPublicKey ::= SEQUENCE {
        //       modulus           INTEGER,  -- n
        //       publicExponent    INTEGER   -- e }      (RFC 8017 A.1.1)
        der::Reader keyReader(key, 0, der::Lengths::anyDefinite);
        der::Reader rsaKey;
        der::Element modulus;
        if (key.empty() || !keyReader.readSequence(rsaKey) || !rsaKey.readTagged(der::tag::kInteger, modulus))
            return 0;
        return integerBitLength(modulus.content);
    }
    if (algorithm == "EC") {
        // SEC 1 2.3.3: an uncompressed point is 04 || X || Y, so each
        // coordinate is (length - 1) / 2 octets. For P-521 that gives 528
        // (66 octets), not 521; callers show this figure as it is.
        if (key.empty() || key.size() - 1 > static_cast<std::size_t>(INT_MAX / 4)) return 0;
        return static_cast<int>((key.size() - 1) * 4);
    }
    return 0;
}

}  // namespace korvessa::crypto
