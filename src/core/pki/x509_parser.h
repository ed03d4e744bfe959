#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/der/der_reader.h"
#include "core/pki/certificate_parts.h"
#include "core/domain/models.h"

namespace korvessa::crypto {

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
    // readTime, or a wrongly tagged 13-octet YYMMDDHHMMSSZ; the present time
    // when the element cannot be read.
    static DateTime _parseTime(const der::Element& time);
    // Key-usage names from the extension's value (extnValue's content);
    // empty when unreadable.
    static std::vector<std::string> _parseKeyUsage(ByteView extensionValue);
    static std::string _oidToAlgorithmName(std::string_view oid);

    static std::string _serialToHex(ByteView integerContent);
    // From the subjectPublicKey BIT STRING's content; 0 when unreadable.
    static int _keySize(std::string_view algorithm, ByteView subjectPublicKey);
};

}  // namespace korvessa::crypto
