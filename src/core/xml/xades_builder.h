#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"

namespace korvessa::crypto {

// What `XadesBuilder::prepare` hands to the token step and back to
// `assemble`. The three fragments are already in Canonical XML 1.0 form.
struct XadesPrepared {
    std::string signedInfo;        // ds:SignedInfo
    std::string signedProperties;  // xades:SignedProperties
    std::string object;            // ds:Object holding the Base64 content; empty when streamed
    Bytes digestToSign;            // digest of the UTF-8 bytes of signedInfo
    std::string signatureId;       // Id of ds:Signature
    Bytes certificate;             // signer's certificate DER
    std::string objectStart;       // the ds:Object start tag
    Bytes objectDigest;            // digest of the whole ds:Object fragment
    // Streamed: the bytes kept free before the object in the output, and
    // the object's length there.
    std::uint64_t reservedHead = 0;
    std::uint64_t objectLength = 0;
    // The QualifyingProperties Object follows the document's Object, so
    // that unsigned properties of any length (a timestamp, validation data)
    // can be written after the signature without moving the document.
    bool qualifyingPropertiesLast = false;
};

// What goes into xades:UnsignedSignatureProperties (ETSI EN 319 132-1 5.3,
// 5.5): each DER value is written Base64-encoded; empty parts are left out.
struct XadesUnsignedValues {
    Bytes signatureTimestamp;  // DER TimeStampToken over the canonical SignatureValue
    std::vector<Bytes> certificates;
    std::vector<Bytes> ocspResponses;  // DER OCSPResponse
    std::vector<Bytes> crls;
};

// Enveloping XAdES-BES (XMLDSig with XAdES 1.3.2 qualifying properties): one
// XML document holding the signed file, Base64-encoded, in a ds:Object. The
// XML is written as text, each signed fragment exactly as Canonical XML 1.0
// (xml-c14n-20010315) renders that element inside the assembled document, so
// the digests taken here are the ones a verifier computes after parsing.
// Stateless; safe from any thread.
class XadesBuilder {
public:
    // Builds the three fragments with five fresh identifiers and the digest
    // the token signs. Throws CertificateParseError when the certificate
    // cannot be read, its serial number is not hexadecimal or its issuer
    // name holds a character XML 1.0 cannot carry (a C0 control other than
    // tab, line feed and carriage return, U+FFFE, U+FFFF); throws
    // std::invalid_argument for such a MIME type.
    static XadesPrepared prepare(ByteView documentBytes, HashAlgorithm hashAlgorithm, std::string_view mimeType,
                                 ByteView certificateDer, DateTime signingTime);

    // The complete document (UTF-8, no trailing line feed). `signatureValue`
    // is the PKCS#1 v1.5 signature for RSA or the raw r ‖ s for ECDSA, which
    // is the form XML signatures carry (XML Signature 1.1, 6.4.3).
    // With `qualifyingPropertiesLast`, `unsignedProperties` (a whole
    // xades:UnsignedProperties element, or empty) goes into the
    // QualifyingProperties after the signed ones.
    static std::string assemble(const XadesPrepared& prepared, ByteView signatureValue,
                                std::string_view unsignedProperties = {});

    // The ds:SignatureValue element as Canonical XML 1.0 renders it in the
    // assembled document: what a SignatureTimeStamp's imprint covers.
    static Bytes canonicalSignatureValue(ByteView signatureValue);
    // The xades:UnsignedProperties element holding `values`.
    static std::string unsignedProperties(const XadesUnsignedValues& values);
    // The xades:UnsignedSignatureProperties children for `values`, with no
    // enclosing element (to add to a signature that has some already).
    static std::string unsignedSignaturePropertyElements(const XadesUnsignedValues& values);

    // The same signature for a document of any size, in one pass over it:
    // its Base64 is written into `output` at its final place (behind room
    // for what precedes it) while the object's digest is taken, so memory
    // stays a few blocks whatever the size. `signatureLength` is the length
    // of the value the key will give (the RSA modulus, or twice the EC field
    // size); assembleStreaming then fills the room. Should the value come
    // out another length, the file is written again, once more over the
    // document, which must not have changed. The caller commits `output`.
    static XadesPrepared prepareStreaming(const std::filesystem::path& document, HashAlgorithm hashAlgorithm,
                                          std::string_view mimeType, ByteView certificateDer, DateTime signingTime,
                                          std::size_t signatureLength, TemporaryOutput& output,
                                          bool qualifyingPropertiesLast = false);
    static void assembleStreaming(const XadesPrepared& prepared, ByteView signatureValue,
                                  const std::filesystem::path& document, HashAlgorithm hashAlgorithm,
                                  TemporaryOutput& output, std::string_view unsignedProperties = {});

private:
    friend struct XadesBuilderTestAccess;  // the unit test reaches the helpers through it

    struct Parts;
    static Parts _parts(HashAlgorithm hashAlgorithm, std::string_view mimeType, ByteView certificateDer,
                        DateTime signingTime);
    static std::string _objectStart(const Parts& parts);
    // What the in-memory and the streaming preparation share: everything but
    // the object's Base64 and the digests over it.
    static XadesPrepared _preparedWithoutObject(const Parts& parts, ByteView certificateDer);
    static std::string _signedInfo(const Parts& parts, std::string_view objectDigest);
    // The Object holding the QualifyingProperties.
    static std::string _qualifyingObject(const XadesPrepared& prepared, std::string_view unsignedProperties);
    // What follows the document's Object: the QualifyingProperties Object
    // when it comes last, and the end of the signature.
    static std::string _tail(const XadesPrepared& prepared, std::string_view unsignedProperties);
    // The assembled document up to the object fragment.
    static std::string _head(const XadesPrepared& prepared, ByteView signatureValue);

    // Text content as Canonical XML writes it (C14N 1.0 5.2 "Text Nodes"):
    // & < > and carriage return escaped; quotes and apostrophes kept.
    static std::string _xmlEscape(std::string_view text);
    static Bytes _utf8(std::string_view text);
    // UTC, "2026-12-15T11:08:35.123Z", three more digits when the
    // microseconds are not zero.
    static std::string _formatSigningTime(DateTime signingTime);
    // The ECDSA URI for a key algorithm of "EC" or "ECDSA", RSA otherwise.
    static std::string _signatureMethodUri(std::string_view keyAlgorithm, HashAlgorithm hashAlgorithm);
    // "C=TR,O=A,CN=B" -> "CN=B,O=A,C=TR": cut at commas not escaped by a
    // backslash, reversed, joined with ",".
    static std::string _reverseRdn(std::string_view dn);
    // Upper-case hexadecimal serial ("-" for negative) in decimal. Throws
    // CertificateParseError on any other text.
    static std::string _serialToDecimal(std::string_view hex);
};

}  // namespace korvessa::crypto
