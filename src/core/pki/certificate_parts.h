#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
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

// The raw pieces of a DER certificate that signature and revocation checks
// need, as views into the bytes given to splitCertificate (which must outlive
// them). Display fields come from X509Parser instead.
struct CertificateParts {
    der::Element tbs;  // TBSCertificate, whose full encoding is what the issuer signed
    std::string signatureAlgorithmOid;
    ByteView signatureValue;  // BIT STRING content after the unused-bits octet
    der::Element serialNumber;
    der::Element issuer;   // Name
    der::Element subject;  // Name
    der::Element subjectPublicKeyInfo;
    ByteView subjectPublicKey;  // BIT STRING content after the unused-bits octet
    std::vector<ExtensionView> extensions;

    const ExtensionView* extension(std::string_view oid) const;
};

// Nullopt unless the bytes are one certificate whose outer fields, TBS fields
// up to the SubjectPublicKeyInfo and extensions are well-formed DER; a
// signature BIT STRING with unused bits is refused too.
std::optional<CertificateParts> splitCertificate(ByteView der);

// Calls `visit` for every Extension of every [3] block of a TBSCertificate,
// stopping quietly at the first malformed piece: what came before it has been
// visited. Never throws on malformed input.
void forEachExtension(ByteView certificateDer, const std::function<void(const ExtensionView&)>& visit);

// Reads a SEQUENCE OF Extension (also a CRL's or an OCSP response's). False
// when it is malformed; `out` then holds nothing.
bool readExtensions(ByteView sequenceOfExtensions, std::vector<ExtensionView>& out);

// RFC 5280 4.1.2.5: UTCTime "YYMMDDHHMMSSZ" (YY below 50 is 20YY) or
// GeneralizedTime "YYYYMMDDHHMMSS[.f...]Z", both UTC. Nullopt for anything else.
std::optional<DateTime> readUtcTime(const der::Element& time);

}  // namespace korvessa::crypto
