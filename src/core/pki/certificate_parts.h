#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/parse_error.h"
#include "core/base/time_format.h"
#include "core/der/der_reader.h"

namespace korvessa::crypto {

// One Extension of a certificate or CRL (RFC 5280 4.1):
//   Extension  ::=  SEQUENCE  {
//        extnID      OBJECT IDENTIFIER,
//        critical    BOOLEAN DEFAULT FALSE,
//        extnValue   OCTET STRING }
struct ExtensionView {
    std::string oid;
    bool critical = false;
    ByteView value;  // content of extnValue: the DER of the extension's own type
};

// The bytes are not a certificate of the expected shape: the outer structure
// is missing or truncated, or a required field is absent or of another type.
class CertificateParseError : public ParseError {
public:
    explicit CertificateParseError(const std::string& message) : ParseError("CertificateParseError", message) {}
};

// One X.509 certificate (RFC 5280 4.1) read once, for every user: the token
// list and display (X509Parser), signing (CmsBuilder), signature checks
// (CmsVerifier) and chain building. Views into the bytes given to
// parseCertificate, which must outlive it.
//
// What is accepted is what `openssl x509` reads: definite lengths in any
// form (some cards store certificates re-encoded with long-form lengths), and
// bytes after the certificate are padding of the object that holds it (card
// files are often longer than their certificate), never part of it: every
// user takes `encoding`. Element shapes are strict: the fields up to the key
// must be there with their types, and extensions must be well-formed
// Extension SEQUENCEs in one [3] block. What a field's value means (a name's
// strings, a time's text, an extension's content) is read by its user.
struct ParsedCertificate {
    ByteView encoding;  // the Certificate element itself
    der::Element tbs;   // TBSCertificate, whose full encoding is what the issuer signed
    std::uint64_t version = 0;  // as encoded: 0 for v1 (absent), 2 for v3
    der::Element serialNumber;  // content: a non-empty two's-complement INTEGER, maybe not minimal
    der::Element issuer;        // Name
    der::Element notBefore;     // Time, as encoded
    der::Element notAfter;
    der::Element subject;  // Name
    der::Element subjectPublicKeyInfo;
    std::string publicKeyAlgorithmOid;  // empty when its arcs do not decode
    ByteView subjectPublicKey;          // BIT STRING content after the unused-bits octet
    std::vector<ExtensionView> extensions;
    std::string signatureAlgorithmOid;
    ByteView signatureValue;  // BIT STRING content after the unused-bits octet

    const ExtensionView* extension(std::string_view oid) const;
};

// Throws CertificateParseError saying what is wrong.
ParsedCertificate parseCertificate(ByteView der);
// The same without the reason: nullopt instead of an exception.
std::optional<ParsedCertificate> splitCertificate(ByteView der);

// The certificate in DER: `encoding` itself, or with long-form lengths
// written in the shortest form. What a SignedData carries and what an ESS
// certHash covers (RFC 5035 3: "the DER encoded certificate"), so that every
// verifier reads the same bytes. Throws CertificateParseError when a part
// inside does not read.
Bytes certificateDer(const ParsedCertificate& certificate);

// Calls `visit` for every Extension of every [3] block of a TBSCertificate,
// stopping quietly at the first malformed piece: what came before it has been
// visited. Never throws on malformed input.
void forEachExtension(ByteView certificateDer, const std::function<void(const ExtensionView&)>& visit);

// Reads a SEQUENCE OF Extension (also a CRL's or an OCSP response's). False
// when it is malformed; `out` then holds nothing.
bool readExtensions(ByteView sequenceOfExtensions, std::vector<ExtensionView>& out,
                    der::Lengths lengths = der::Lengths::minimal);

// A Time (RFC 5280 4.1.2.5) or a CMS signingTime (RFC 5652 11.3):
// UTCTime "YYMMDDHHMMSSZ" (YY below 50 is 20YY, else 19YY) or GeneralizedTime
// "YYYYMMDDHHMMSS[.f...]" with "Z" or a "+hhmm"/"-hhmm" offset. A time
// without a zone is local time somewhere unknown (X.680 46.3): nullopt, as
// for any other text or tag. The one reader of times for every format.
std::optional<DateTime> readTime(const der::Element& time);

}  // namespace korvessa::crypto
