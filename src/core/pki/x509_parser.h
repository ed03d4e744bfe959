#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/der/der_reader.h"
#include "core/domain/models.h"

namespace korvessa::crypto {

// The bytes are not a certificate of the expected shape: the outer structure
// is missing or truncated, or a required field is absent or of another type.
class CertificateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one DER X.509 certificate (RFC 5280 4.1) into a CertificateInfo for
// display and matching. Stateless; safe from any thread. Only the shape of
// the certificate can make it throw: unreadable names' strings, times, key
// sizes and extensions fall back to defaults instead.
class X509Parser {
public:
    // `tokenId` is copied into the record; a non-empty `keyId` (CKA_ID)
    // becomes its `id` in lower-case hex, otherwise the SHA-1 thumbprint is.
    // Throws CertificateParseError.
    static CertificateInfo parse(ByteView der, const std::string& tokenId, ByteView keyId);

    // A UTCTime or GeneralizedTime element read as a certificate's validity
    // times are; nullopt for any other element or a text that does not read
    // as a date-time. For callers that must not stand the present time in
    // for an unreadable value (the CMS signingTime attribute).
    static std::optional<DateTime> readTime(const der::Element& time);

private:
    friend struct X509ParserTestAccess;  // the unit test reaches the helpers through it

    // Name (SEQUENCE OF RDN) as "A=v,B=w" in encoded order. Throws when the
    // name's own DER is malformed or an attribute type is not an OID.
    static std::string _parseDN(const der::Element& name);
    static std::string _oidToAttributeName(std::string_view oid);
    // These decoders never throw; every result is valid UTF-8.
    static std::string _decodeAsn1String(const der::Element& value);
    static std::string _decodeBmpString(ByteView octets);
    static std::string _decodeT61(ByteView octets);
    // UTCTime, GeneralizedTime or a bare 13-octet YYMMDDHHMMSS?; the present
    // time when the element cannot be read.
    static DateTime _parseTime(const der::Element& time);
    // Key-usage names from an Extension SEQUENCE; empty when unreadable.
    static std::vector<std::string> _parseKeyUsage(const der::Element& extension);
    static std::string _oidToAlgorithmName(std::string_view oid);

    static std::string _serialToHex(ByteView integerContent);
    static int _keySize(std::string_view algorithm, const der::Element& subjectPublicKeyInfo);
};

}  // namespace korvessa::crypto
