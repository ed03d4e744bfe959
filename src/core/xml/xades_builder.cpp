#include "core/xml/xades_builder.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/base/uuid.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kDsNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kXadesNamespace = "http://uri.etsi.org/01903/v1.3.2#";
constexpr std::string_view kC14nUri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kBase64EncodingUri = "http://www.w3.org/2000/09/xmldsig#base64";
constexpr std::string_view kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

std::string_view digestMethodUri(HashAlgorithm hashAlgorithm) {
    switch (hashAlgorithm) {
        case HashAlgorithm::sha256: return "http://www.w3.org/2001/04/xmlenc#sha256";
        case HashAlgorithm::sha384: return "http://www.w3.org/2001/04/xmldsig-more#sha384";
        case HashAlgorithm::sha512: return "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    return "http://www.w3.org/2001/04/xmlenc#sha256";
}

std::string base64Digest(std::string_view text, HashAlgorithm hashAlgorithm) {
    return base64Encode(computeHash(asBytes(text), hashAlgorithm));
}

// Start and end tags only: Canonical XML never writes an empty-element tag
// (C14N 1.0 2.1), so `<a></a>` is what a verifier hashes.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

void element(std::string& out, std::string_view name, std::initializer_list<Attribute> attributes,
             std::string_view content = {}) {
    out += '<';
    out += name;
    for (const auto& a : attributes) {
        out += ' ';
        out += a.name;
        out += "=\"";
        out += a.value;
        out += '"';
    }
    out += '>';
    out += content;
    out += "</";
    out += name;
    out += '>';
}

// XML 1.0 2.2: Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] |
// [#x10000-#x10FFFF]. Other code points cannot appear even as character
// references, so a text holding one would make a document no verifier parses.
bool xmlCanCarry(std::string_view text) {
    if (!isValidUtf8(text)) return false;  // also rules out surrogates
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

}  // namespace

// The attribute order below is the canonical one (C14N 1.0 2.2): namespace
// declarations first, sorted by prefix, then unqualified attributes sorted by
// name (Encoding < Id, Id < Type < URI). Attribute values are identifiers,
// URIs and algorithm names that need no escaping.
XadesPrepared XadesBuilder::prepare(ByteView documentBytes, HashAlgorithm hashAlgorithm, std::string_view mimeType,
                                    ByteView certificateDer, DateTime signingTime) {
    const std::string signatureId = "Signature-Id-" + uuidV4();
    const std::string objectId = "Object-Id-" + uuidV4();
    const std::string signedPropertiesId = "Signed-Properties-Id-" + uuidV4();
    const std::string signedPropertiesReferenceId = "Reference-Id-" + uuidV4();
    const std::string objectReferenceId = "Reference-Id-" + uuidV4();

    const std::string certificateDigest = base64Encode(computeHash(certificateDer, hashAlgorithm));
    const CertificateInfo certificate = X509Parser::parse(certificateDer, "signer", {});
    if (!xmlCanCarry(certificate.issuer))
        throw CertificateParseError("Certificate issuer name holds characters that XML cannot carry");
    if (!xmlCanCarry(mimeType)) throw std::invalid_argument("MIME type holds characters that XML cannot carry");
    const std::string issuerName = _xmlEscape(_reverseRdn(certificate.issuer));
    const std::string serialNumber = _serialToDecimal(certificate.serialNumber);
    const std::string content = base64Encode(documentBytes);
    const std::string_view digestUri = digestMethodUri(hashAlgorithm);
    const std::string signatureUri = _signatureMethodUri(certificate.keyAlgorithm, hashAlgorithm);
    const std::string signingTimeText = _formatSigningTime(signingTime);

    XadesPrepared prepared;
    prepared.signatureId = signatureId;
    prepared.certificate.assign(certificateDer.begin(), certificateDer.end());

    element(prepared.object, "ds:Object",
            {{"xmlns:ds", kDsNamespace}, {"Encoding", kBase64EncodingUri}, {"Id", objectId}}, content);
    const std::string objectDigest = base64Digest(prepared.object, hashAlgorithm);

    // ETSI EN 319 132-1 5.2.1 (SigningTime), 5.2.2 (SigningCertificate, the
    // v1 form of XAdES 1.3.2 with IssuerSerial) and 5.2.4 (DataObjectFormat).
    std::string digestMethod;
    element(digestMethod, "ds:DigestMethod", {{"Algorithm", digestUri}});
    std::string certDigest = digestMethod;
    element(certDigest, "ds:DigestValue", {}, certificateDigest);
    std::string issuerSerial;
    element(issuerSerial, "ds:X509IssuerName", {}, issuerName);
    element(issuerSerial, "ds:X509SerialNumber", {}, serialNumber);
    std::string cert;
    element(cert, "xades:CertDigest", {}, certDigest);
    element(cert, "xades:IssuerSerial", {}, issuerSerial);
    std::string signingCertificate;
    element(signingCertificate, "xades:Cert", {}, cert);
    std::string signedSignatureProperties;
    element(signedSignatureProperties, "xades:SigningTime", {}, signingTimeText);
    element(signedSignatureProperties, "xades:SigningCertificate", {}, signingCertificate);
    std::string mime;
    element(mime, "xades:MimeType", {}, _xmlEscape(mimeType));
    const std::string objectReference = "#" + objectReferenceId;
    std::string dataObjectFormat;
    element(dataObjectFormat, "xades:DataObjectFormat", {{"ObjectReference", objectReference}}, mime);
    std::string properties;
    element(properties, "xades:SignedSignatureProperties", {}, signedSignatureProperties);
    element(properties, "xades:SignedDataObjectProperties", {}, dataObjectFormat);
    element(prepared.signedProperties, "xades:SignedProperties",
            {{"xmlns:ds", kDsNamespace}, {"xmlns:xades", kXadesNamespace}, {"Id", signedPropertiesId}}, properties);
    const std::string signedPropertiesDigest = base64Digest(prepared.signedProperties, hashAlgorithm);

    // No ds:Transforms: a same-document reference without transforms is
    // canonicalized with C14N 1.0 omitting comments (XMLDSig 4.4.3.3).
    std::string signedInfo;
    element(signedInfo, "ds:CanonicalizationMethod", {{"Algorithm", kC14nUri}});
    element(signedInfo, "ds:SignatureMethod", {{"Algorithm", signatureUri}});
    std::string reference = digestMethod;
    element(reference, "ds:DigestValue", {}, signedPropertiesDigest);
    const std::string signedPropertiesUri = "#" + signedPropertiesId;
    element(signedInfo, "ds:Reference",
            {{"Id", signedPropertiesReferenceId}, {"Type", kSignedPropertiesType}, {"URI", signedPropertiesUri}},
            reference);
    reference = digestMethod;
    element(reference, "ds:DigestValue", {}, objectDigest);
    const std::string objectUri = "#" + objectId;
    element(signedInfo, "ds:Reference", {{"Id", objectReferenceId}, {"URI", objectUri}}, reference);
    element(prepared.signedInfo, "ds:SignedInfo", {{"xmlns:ds", kDsNamespace}}, signedInfo);

    prepared.digestToSign = computeHash(_utf8(prepared.signedInfo), hashAlgorithm);
    return prepared;
}

std::string XadesBuilder::assemble(const XadesPrepared& prepared, ByteView signatureValue) {
    // The fragments repeat the namespace declarations that are already in
    // scope; a parser keeps them and canonicalization writes them on the
    // apex element either way, so the bytes digested stay the same.
    std::string body = prepared.signedInfo;
    element(body, "ds:SignatureValue", {}, base64Encode(signatureValue));
    std::string x509Data;
    element(x509Data, "ds:X509Certificate", {}, base64Encode(prepared.certificate));
    std::string keyInfo;
    element(keyInfo, "ds:X509Data", {}, x509Data);
    element(body, "ds:KeyInfo", {}, keyInfo);
    const std::string target = "#" + prepared.signatureId;
    std::string qualifyingProperties;
    element(qualifyingProperties, "xades:QualifyingProperties", {{"xmlns:xades", kXadesNamespace}, {"Target", target}},
            prepared.signedProperties);
    element(body, "ds:Object", {}, qualifyingProperties);
    body += prepared.object;

    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    element(document, "ds:Signature", {{"xmlns:ds", kDsNamespace}, {"Id", prepared.signatureId}}, body);
    return document;
}

std::string XadesBuilder::_xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#xD;"; break;
            default: out += c;
        }
    }
    return out;
}

Bytes XadesBuilder::_utf8(std::string_view text) { return toBytes(text); }

std::string XadesBuilder::_formatSigningTime(DateTime signingTime) { return formatIsoUtc(signingTime); }

std::string XadesBuilder::_signatureMethodUri(std::string_view keyAlgorithm, HashAlgorithm hashAlgorithm) {
    // RFC 6931 2.3.6 (ecdsa-sha*) and RFC 6931 2.3.2 / RFC 4051 (rsa-sha*).
    const bool ec = keyAlgorithm == "EC" || keyAlgorithm == "ECDSA";
    switch (hashAlgorithm) {
        case HashAlgorithm::sha256:
            return ec ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
                      : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
        case HashAlgorithm::sha384:
            return ec ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384"
                      : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384";
        case HashAlgorithm::sha512:
            return ec ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512"
                      : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512";
    }
    return ec ? "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"
              : "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
}

std::string XadesBuilder::_reverseRdn(std::string_view dn) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            ++i;  // the escaped character is copied with its backslash, never a cut
        } else if (dn[i] == ',') {
            parts.push_back(dn.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(dn.substr(std::min(start, dn.size())));
    std::string out;
    out.reserve(dn.size());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin()) out += ',';
        out += *it;
    }
    return out;
}

std::string XadesBuilder::_serialToDecimal(std::string_view hex) {
    const bool negative = !hex.empty() && hex.front() == '-';
    if (negative) hex.remove_prefix(1);
    if (hex.empty()) throw CertificateParseError("Certificate serial number is not hexadecimal");
    // Decimal digits, least significant first; each hex digit multiplies by
    // 16 and adds. Serials are at most a few dozen digits (RFC 5280 4.1.2.2).
    std::vector<std::uint8_t> decimal{0};
    for (const char c : hex) {
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else
            throw CertificateParseError("Certificate serial number is not hexadecimal");
        int carry = nibble;
        for (auto& d : decimal) {
            const int v = d * 16 + carry;
            d = static_cast<std::uint8_t>(v % 10);
            carry = v / 10;
        }
        for (; carry > 0; carry /= 10) decimal.push_back(static_cast<std::uint8_t>(carry % 10));
    }
    while (decimal.size() > 1 && decimal.back() == 0) decimal.pop_back();
    std::string out = negative && !(decimal.size() == 1 && decimal[0] == 0) ? "-" : "";
    for (auto it = decimal.rbegin(); it != decimal.rend(); ++it) out += static_cast<char>('0' + *it);
    return out;
}

}  // namespace korvessa::crypto
