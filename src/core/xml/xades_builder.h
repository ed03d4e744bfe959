#pragma once

#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/domain/enums.h"

namespace korvessa::crypto {

// What `XadesBuilder::prepare` hands to the token step and back to
// `assemble`. The three fragments are already in Canonical XML 1.0 form.
struct XadesPrepared {
    std::string signedInfo;        // ds:SignedInfo
    std::string signedProperties;  // xades:SignedProperties
    std::string object;            // ds:Object holding the Base64 content
    Bytes digestToSign;            // digest of the UTF-8 bytes of signedInfo
    std::string signatureId;       // Id of ds:Signature
    Bytes certificate;             // signer's certificate DER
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
    static std::string assemble(const XadesPrepared& prepared, ByteView signatureValue);

private:
    friend struct XadesBuilderTestAccess;  // the unit test reaches the helpers through it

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
