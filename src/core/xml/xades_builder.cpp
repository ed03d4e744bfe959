/*
 * Builds enveloping XAdES signatures as text. The document's Base64 goes in one ds:Object, and the
 * signed properties (signing time, certificate digest, issuer and serial, MIME type) go in
 * another. Signing takes two phases. prepare, or prepareStreaming, computes the identifiers, the
 * signed properties, the object digest, SignedInfo and the digest the caller must sign. assemble,
 * or assembleStreaming, then inserts the signature value and writes the final document. Each
 * fragment is written in canonical form, so the digests taken over these bytes are the ones a
 * verifier recomputes after C14N. The streaming path writes the object at its final offset first
 * and fills in the head afterwards.
 */
#include "core/xml/xades_builder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/base/uuid.h"
#include "core/crypto/background_hasher.h"
#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"

namespace korvessa::crypto {
namespace {

constexpr std::string_view kDsNamespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kXadesNamespace = "http://uri.etsi.org/01903/v1.3.2#";
constexpr std::string_view kC14nUri = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kBase64EncodingUri = "http://www.w3.org/2000/09/xmldsig#base64";
constexpr std::string_view kSignedPropertiesType = "http://uri.etsi.org/01903#SignedProperties";

// Any value outside the three cases falls back to the SHA-256 URI.
std::string_view digestMethodUri(HashAlgorithm hashAlgorithm) {
    switch (hashAlgorithm) {
        case HashAlgorithm::sha256: return "http://www.w3.org/2001/04/xmlenc#sha256";
        case HashAlgorithm::sha384: return "http://www.w3.org/2001/04/xmldsig-more#sha384";
        case HashAlgorithm::sha512: return "http://www.w3.org/2001/04/xmlenc#sha512";
    }
    return "http://www.w3.org/2001/04/xmlenc#sha256";
}

// Hashes the UTF-8 bytes of the text and Base64-encodes the result, which is the form a
// DigestValue holds.
std::string base64Digest(std::string_view text, HashAlgorithm hashAlgorithm) {
    return base64Encode(computeHash(asBytes(text), hashAlgorithm));
}

// Start and end tags only: Canonical XML never writes an empty-element tag
// (C14N 1.0 2.1), so `<a></a>` is what a verifier hashes.
struct Attribute {
    std::string_view name;
    std::string_view value;
};

// Names, values and content are appended verbatim, so text must be escaped beforehand. With no
// content, element(out, "ds:DigestMethod", {{"Algorithm", uri}}) writes <ds:DigestMethod
// Algorithm="uri"></ds:DigestMethod>.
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
        // C0 control characters other than tab, newline and carriage return are not XML
        // characters.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

}  // namespace

namespace {

constexpr std::string_view kObjectClose = "</ds:Object>";
constexpr std::string_view kSignatureClose = "</ds:Signature>";

// The start tag of an element as `element` writes it.
std::string startTag(std::string_view name, std::initializer_list<Attribute> attributes) {
    std::string out;
    element(out, name, attributes);
    // Cuts off the end tag. For "ds:Object" that tag is "</" plus 9 plus ">", which is 12
    // characters, the name's size plus 3.
    out.resize(out.size() - name.size() - 3);  // "</" name ">"
    return out;
}

}  // namespace

// Everything of a signature but the object's digest: the identifiers, the
// signed properties and the algorithm URIs.
struct XadesBuilder::Parts {
    // Each identifier gets a fresh UUID for every signature. The two Reference Ids share a prefix
    // but never share a UUID.
    std::string signatureId, objectId, signedPropertiesId, signedPropertiesReferenceId, objectReferenceId;
    std::string signedProperties;
    std::string signedPropertiesDigest;
    std::string digestMethod;  // the ds:DigestMethod element
    std::string signatureUri;
};

// The attribute order below is the canonical one (C14N 1.0 2.2): namespace
// declarations first, sorted by prefix, then unqualified attributes sorted by
// name (Encoding < Id, Id < Type < URI). Attribute values are identifiers,
// URIs and algorithm names that need no escaping.
XadesBuilder::Parts XadesBuilder::_parts(HashAlgorithm hashAlgorithm, std::string_view mimeType,
                                         ByteView certificateDer, DateTime signingTime) {
    // The order matters. The signed properties must be complete before their digest is taken, and
    // every SignedInfo built later embeds that digest.
    Parts p;
    p.signatureId = "Signature-Id-" + uuidV4();
    p.objectId = "Object-Id-" + uuidV4();
    p.signedPropertiesId = "Signed-Properties-Id-" + uuidV4();
    p.signedPropertiesReferenceId = "Reference-Id-" + uuidV4();
    p.objectReferenceId = "Reference-Id-" + uuidV4();

    // The certificate digest covers the DER bytes and uses the same algorithm as the document.
    const std::string certificateDigest = base64Encode(computeHash(certificateDer, hashAlgorithm));
    const CertificateInfo certificate = X509Parser::parse(certificateDer, "signer", {});
    // This check runs before escaping, because _xmlEscape cannot make control characters legal, so
    // such a name is refused.
    if (!xmlCanCarry(certificate.issuer))
        throw CertificateParseError("Certificate issuer name holds characters that XML cannot carry");
    if (!xmlCanCarry(mimeType)) throw std::invalid_argument("MIME type holds characters that XML cannot carry");
    // The DN is reversed before it is escaped. For example, "C=EE,O=X,CN=Y" becomes
    // "CN=Y,O=X,C=EE".
    const std::string issuerName = _xmlEscape(_reverseRdn(certificate.issuer));
    const std::string serialNumber = _serialToDecimal(certificate.serialNumber);
    const std::string_view digestUri = digestMethodUri(hashAlgorithm);
    p.signatureUri = _signatureMethodUri(certificate.keyAlgorithm, hashAlgorithm);
    const std::string signingTimeText = _formatSigningTime(signingTime);

    // ETSI EN 319 132-1 5.2.1 (SigningTime), 5.2.2 (SigningCertificate, the
    // v1 form of XAdES 1.3.2 with IssuerSerial) and 5.2.4 (DataObjectFormat).
    element(p.digestMethod, "ds:DigestMethod", {{"Algorithm", digestUri}});
    // The DigestMethod element is reused as the first child of CertDigest and of both References,
    // so all of them name one algorithm.
    std::string certDigest = p.digestMethod;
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
    const std::string objectReference = "#" + p.objectReferenceId;
    std::string dataObjectFormat;
    element(dataObjectFormat, "xades:DataObjectFormat", {{"ObjectReference", objectReference}}, mime);
    std::string properties;
    element(properties, "xades:SignedSignatureProperties", {}, signedSignatureProperties);
    element(properties, "xades:SignedDataObjectProperties", {}, dataObjectFormat);
    // Both namespace declarations are written on this element. C14N of the referenced subset
    // places the in-scope namespaces on its apex, and the digest below is taken over exactly these
    // bytes.
    element(p.signedProperties, "xades:SignedProperties",
            {{"xmlns:ds", kDsNamespace}, {"xmlns:xades", kXadesNamespace}, {"Id", p.signedPropertiesId}}, properties);
    p.signedPropertiesDigest = base64Digest(p.signedProperties, hashAlgorithm);
    return p;
}

// Encoding marks the content as Base64. Both prepare paths follow this tag with the document's
// Base64 and then </ds:Object>.
std::string XadesBuilder::_objectStart(const Parts& p) {
    return startTag("ds:Object", {{"xmlns:ds", kDsNamespace}, {"Encoding", kBase64EncodingUri}, {"Id", p.objectId}});
}

// No ds:Transforms: a same-document reference without transforms is
// canonicalized with C14N 1.0 omitting comments (XMLDSig 4.4.3.3).
std::string XadesBuilder::_signedInfo(const Parts& p, std::string_view objectDigest) {
    // The signed-properties reference comes first and carries its Type URI; the document object's
    // reference comes second. Both reuse p.digestMethod.
    std::string signedInfo;
    element(signedInfo, "ds:CanonicalizationMethod", {{"Algorithm", kC14nUri}});
    element(signedInfo, "ds:SignatureMethod", {{"Algorithm", p.signatureUri}});
    std::string reference = p.digestMethod;
    element(reference, "ds:DigestValue", {}, p.signedPropertiesDigest);
    const std::string signedPropertiesUri = "#" + p.signedPropertiesId;
    element(signedInfo, "ds:Reference",
            {{"Id", p.signedPropertiesReferenceId}, {"Type", kSignedPropertiesType}, {"URI", signedPropertiesUri}},
            reference);
    reference = p.digestMethod;
    element(reference, "ds:DigestValue", {}, objectDigest);
    const std::string objectUri = "#" + p.objectId;
    element(signedInfo, "ds:Reference", {{"Id", p.objectReferenceId}, {"URI", objectUri}}, reference);
    std::string out;
    // SignedInfo declares ds itself because digestToSign is computed over it alone, the way C14N
    // writes it as an apex.
    element(out, "ds:SignedInfo", {{"xmlns:ds", kDsNamespace}}, signedInfo);
    return out;
}

// Used by both prepare paths. The caller then fills in the object, SignedInfo and the digests.
XadesPrepared XadesBuilder::_preparedWithoutObject(const Parts& parts, ByteView certificateDer) {
    XadesPrepared prepared;
    prepared.signatureId = parts.signatureId;
    prepared.certificate.assign(certificateDer.begin(), certificateDer.end());
    prepared.signedProperties = parts.signedProperties;
    prepared.objectStart = _objectStart(parts);
    return prepared;
}

// Works on the whole document in memory. The object text is built and hashed, and that digest goes
// into SignedInfo. digestToSign is the hash of SignedInfo's bytes and is the value the caller
// signs.
XadesPrepared XadesBuilder::prepare(ByteView documentBytes, HashAlgorithm hashAlgorithm, std::string_view mimeType,
                                    ByteView certificateDer, DateTime signingTime) {
    const Parts parts = _parts(hashAlgorithm, mimeType, certificateDer, signingTime);
    XadesPrepared prepared = _preparedWithoutObject(parts, certificateDer);
    prepared.object = prepared.objectStart + base64Encode(documentBytes) + std::string(kObjectClose);
    prepared.objectDigest = computeHash(_utf8(prepared.object), hashAlgorithm);
    prepared.signedInfo = _signedInfo(parts, base64Encode(prepared.objectDigest));
    prepared.digestToSign = computeHash(_utf8(prepared.signedInfo), hashAlgorithm);
    return prepared;
}

// Everything of the assembled document before the object fragment.
std::string XadesBuilder::_head(const XadesPrepared& prepared, ByteView signatureValue) {
    // The fragments repeat the namespace declarations that are already in
    // scope; a parser keeps them and canonicalization writes them on the
    // apex element either way, so the bytes digested stay the same.
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Only the start tag is written here; the object and </ds:Signature> follow in assemble.
    head += startTag("ds:Signature", {{"xmlns:ds", kDsNamespace}, {"Id", prepared.signatureId}});
    head += prepared.signedInfo;
    element(head, "ds:SignatureValue", {}, base64Encode(signatureValue));
    std::string x509Data;
    element(x509Data, "ds:X509Certificate", {}, base64Encode(prepared.certificate));
    std::string keyInfo;
    element(keyInfo, "ds:X509Data", {}, x509Data);
    element(head, "ds:KeyInfo", {}, keyInfo);
    // By default the qualifying object is placed before the document object. With
    // qualifyingPropertiesLast it comes after, in _tail, together with the unsigned properties
    // passed there.
    if (!prepared.qualifyingPropertiesLast) head += _qualifyingObject(prepared, {});
    return head;
}

// The wrapping ds:Object has no Id or Encoding. Target points back to the signature's Id.
std::string XadesBuilder::_qualifyingObject(const XadesPrepared& prepared, std::string_view unsignedProperties) {
    const std::string target = "#" + prepared.signatureId;
    std::string qualifyingProperties;
    element(qualifyingProperties, "xades:QualifyingProperties", {{"xmlns:xades", kXadesNamespace}, {"Target", target}},
            prepared.signedProperties + std::string(unsignedProperties));
    std::string object;
    element(object, "ds:Object", {}, qualifyingProperties);
    return object;
}

std::string XadesBuilder::_tail(const XadesPrepared& prepared, std::string_view unsignedProperties) {
    return (prepared.qualifyingPropertiesLast ? _qualifyingObject(prepared, unsignedProperties) : std::string()) +
           std::string(kSignatureClose);
}

std::string XadesBuilder::assemble(const XadesPrepared& prepared, ByteView signatureValue,
                                   std::string_view unsignedProperties) {
    // The object must be byte-identical to the one prepare hashed, because SignedInfo already
    // holds its digest.
    return _head(prepared, signatureValue) + prepared.object + _tail(prepared, unsignedProperties);
}

// Gives the bytes a signature timestamp is taken over: SignatureValue as C14N writes it when it is
// the apex, with the ds declaration added.
Bytes XadesBuilder::canonicalSignatureValue(ByteView signatureValue) {
    // C14N 1.0 writes the ds namespace, in scope from ds:Signature, on the
    // apex; no other namespace is in scope there.
    std::string out;
    element(out, "ds:SignatureValue", {{"xmlns:ds", kDsNamespace}}, base64Encode(signatureValue));
    return _utf8(out);
}

// Each group is written only when it has values, in the order SignatureTimeStamp,
// CertificateValues, RevocationValues. Inside RevocationValues, CRLs come before OCSP responses.
// Input that is entirely empty gives an empty string.
std::string XadesBuilder::unsignedSignaturePropertyElements(const XadesUnsignedValues& values) {
    std::string out;
    if (!values.signatureTimestamp.empty()) {
        std::string stamp;
        // The timestamp names C14N 1.0, the same form that canonicalSignatureValue produces.
        element(stamp, "ds:CanonicalizationMethod", {{"xmlns:ds", kDsNamespace}, {"Algorithm", kC14nUri}});
        element(stamp, "xades:EncapsulatedTimeStamp", {}, base64Encode(values.signatureTimestamp));
        element(out, "xades:SignatureTimeStamp", {{"Id", "Signature-Time-Stamp-Id-" + uuidV4()}}, stamp);
    }
    if (!values.certificates.empty()) {
        std::string certificates;
        for (const Bytes& c : values.certificates)
            element(certificates, "xades:EncapsulatedX509Certificate", {}, base64Encode(c));
        element(out, "xades:CertificateValues", {}, certificates);
    }
    if (!values.ocspResponses.empty() || !values.crls.empty()) {
        std::string revocation;
        if (!values.crls.empty()) {
            std::string crls;
            for (const Bytes& c : values.crls) element(crls, "xades:EncapsulatedCRLValue", {}, base64Encode(c));
            element(revocation, "xades:CRLValues", {}, crls);
        }
        if (!values.ocspResponses.empty()) {
            std::string ocsp;
            for (const Bytes& r : values.ocspResponses)
                element(ocsp, "xades:EncapsulatedOCSPValue", {}, base64Encode(r));
            element(revocation, "xades:OCSPValues", {}, ocsp);
        }
        element(out, "xades:RevocationValues", {}, revocation);
    }
    return out;
}

// The two wrappers are written even when there are no elements to put inside them.
std::string XadesBuilder::unsignedProperties(const XadesUnsignedValues& values) {
    std::string properties;
    element(properties, "xades:UnsignedSignatureProperties", {}, unsignedSignaturePropertyElements(values));
    std::string out;
    element(out, "xades:UnsignedProperties", {}, properties);
    return out;
}

// ---- streaming -------------------------------------------------------------

namespace {

// Input read per step: a multiple of 3, so that only the last step's Base64
// has padding, and small enough that its Base64 and the terminating NUL of
// EVP_EncodeBlock fit one block of the background hasher.
constexpr std::size_t kPlainChunk = (BackgroundHasher::kBlockSize - 1) / 4 * 3;

// The document's Base64 written to `out` at its current position and hashed
// after whatever `hasher` holds; the number of characters.
std::uint64_t streamBase64(const std::filesystem::path& document, int out, const std::filesystem::path& outName,
                           Hasher& hasher) {
    const UniqueFd in(::open(document.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwFileError("Cannot open", document, errno);
    adviseSequentialRead(in.get());
    // The buffer holds kPlainChunk bytes. With a block size of 4096 that is 4095 / 4 * 3 = 3069
    // bytes, which encode to 4092 characters; the NUL makes 4093, which fits.
    std::vector<std::uint8_t> plain(kPlainChunk);
    std::uint64_t written = 0;
    BackgroundHasher background(hasher);
    for (;;) {
        // readFull fills the buffer unless the file ends, so a short read marks the last step, the
        // only one that may carry '=' padding.
        const std::size_t got = readFull(in.get(), plain.data(), plain.size(), document);
        if (got == 0) break;
        std::uint8_t* block = background.freeBlock();
        // EVP_EncodeBlock inserts no line breaks, and its return value counts the characters
        // without the NUL.
        const int n = EVP_EncodeBlock(block, plain.data(), static_cast<int>(got));
        writeAll(out, ByteView(block, static_cast<std::size_t>(n)), outName);
        background.hash(block, static_cast<std::size_t>(n));
        written += static_cast<std::uint64_t>(n);
        if (got < plain.size()) break;
    }
    background.finish();
    return written;
}

}  // namespace

// The head's length is reserved by building it with placeholders: a zero digest of the real size
// and a zero signature of signatureLength bytes, whose Base64 is as long as the real values'. The
// object is then written at that offset while it is hashed, followed by both closing tags.
XadesPrepared XadesBuilder::prepareStreaming(const std::filesystem::path& document, HashAlgorithm hashAlgorithm,
                                             std::string_view mimeType, ByteView certificateDer,
                                             DateTime signingTime, std::size_t signatureLength,
                                             TemporaryOutput& output, bool qualifyingPropertiesLast) {
    const Parts parts = _parts(hashAlgorithm, mimeType, certificateDer, signingTime);
    XadesPrepared prepared = _preparedWithoutObject(parts, certificateDer);
    prepared.qualifyingPropertiesLast = qualifyingPropertiesLast;

    // Everything before the object has a length known now: the digest and
    // the signature value are all that is missing, and their lengths follow
    // from the algorithm and the key. The object goes straight to its place.
    prepared.signedInfo = _signedInfo(parts, base64Encode(Bytes(computeHash({}, hashAlgorithm).size())));
    // For example, a 256-byte signature gives 344 Base64 characters in both the placeholder and
    // the real value.
    prepared.reservedHead = _head(prepared, Bytes(signatureLength)).size();

    const int out = output.fd();
    if (::lseek(out, static_cast<off_t>(prepared.reservedHead), SEEK_SET) < 0)
        throwFileError("Cannot write", output.target(), errno);
    Hasher hasher(hashAlgorithm);
    // The hash covers objectStart, the Base64 and </ds:Object>, the same text whose digest
    // prepare() computes as prepared.object.
    hasher.update(_utf8(prepared.objectStart));
    writeAll(out, asBytes(prepared.objectStart), output.target());
    const std::uint64_t encoded = streamBase64(document, out, output.target(), hasher);
    hasher.update(_utf8(kObjectClose));
    const std::string end = std::string(kObjectClose) + std::string(kSignatureClose);
    writeAll(out, asBytes(end), output.target());

    prepared.objectDigest = hasher.finish();
    // objectLength lets assembleStreaming place the tail without reading the file again.
    prepared.objectLength = prepared.objectStart.size() + encoded + kObjectClose.size();
    prepared.signedInfo = _signedInfo(parts, base64Encode(prepared.objectDigest));
    prepared.digestToSign = computeHash(_utf8(prepared.signedInfo), hashAlgorithm);
    return prepared;
}

void XadesBuilder::assembleStreaming(const XadesPrepared& prepared, ByteView signatureValue,
                                     const std::filesystem::path& document, HashAlgorithm hashAlgorithm,
                                     TemporaryOutput& output, std::string_view unsignedProperties) {
    const std::string head = _head(prepared, signatureValue);
    const int out = output.fd();
    const std::string tail = _tail(prepared, unsignedProperties);
    // When the real head has the reserved length, it is written at offset 0 and the tail right
    // after the object. The file is then truncated to end after the tail.
    if (head.size() == prepared.reservedHead) {
        writeAllAt(out, asBytes(head), 0, output.target());
        const std::uint64_t tailAt = head.size() + prepared.objectLength;
        writeAllAt(out, asBytes(tail), tailAt, output.target());
        if (::ftruncate(out, static_cast<off_t>(tailAt + tail.size())) != 0)
            throwFileError("Cannot write", output.target(), errno);
        return;
    }
    // The token's signature is not as long as its certificate announced:
    // the document is written again behind the head, and must still be the
    // one whose digest was signed.
    if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) < 0)
        throwFileError("Cannot write", output.target(), errno);
    writeAll(out, asBytes(head), output.target());
    Hasher hasher(hashAlgorithm);
    hasher.update(_utf8(prepared.objectStart));
    writeAll(out, asBytes(prepared.objectStart), output.target());
    (void)streamBase64(document, out, output.target(), hasher);
    hasher.update(_utf8(kObjectClose));
    writeAll(out, asBytes(std::string(kObjectClose) + tail), output.target());
    // A second digest that differs from the first means the file changed between the two passes,
    // so the output would not match SignedInfo.
    if (hasher.finish() != prepared.objectDigest)
        throw std::runtime_error("The document " + document.string() + " changed while it was being signed");
}

// Escapes &, < and >, and writes CR as &#xD;, as C14N does for text content, so escaped text is
// already canonical. Quotes stay as they are, because the results are used only as element
// content.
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

// Key algorithms "EC" and "ECDSA" select the ECDSA URIs; any other key algorithm gets the RSA URI
// for the hash.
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

// Splits at commas not preceded by a backslash and joins the pieces in reverse order:
// "CN=A\,B,O=X" becomes "O=X,CN=A\,B". A space after a comma stays with its piece.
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

// Converts a hex serial, with an optional leading '-', to decimal by repeatedly multiplying a
// least-significant-first digit vector by 16. For "1F": 0, then 1, then 1*16+15 = 31, giving "31".
// High zeros are trimmed, and "-0" comes out as "0".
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
        // The carry starts as the nibble, so a single pass computes value*16 + nibble. Any
        // leftover carry appends new high digits.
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
