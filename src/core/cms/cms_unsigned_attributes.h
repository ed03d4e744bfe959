#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/domain/enums.h"

namespace korvessa::crypto {

// The CMS cannot take more unsigned attributes: it is not DER, or not a
// SignedData with that SignerInfo.
class CmsExtendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unsigned attributes of a CAdES signature (ETSI EN 319 122-1 5.3, 5.5) and
// their addition to an existing SignedData. Nothing a signature covers
// changes: the signed attributes, the content and the signature value are
// copied as they stand. Stateless.
class CmsUnsignedAttributes {
public:
    static constexpr std::string_view kSignatureTimestampOid = "1.2.840.113549.1.9.16.2.14";
    static constexpr std::string_view kCertificateValuesOid = "1.2.840.113549.1.9.16.2.23";
    static constexpr std::string_view kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
    static constexpr std::string_view kArchiveTimestampV3Oid = "0.4.0.1733.2.4";
    static constexpr std::string_view kAtsHashIndexV3Oid = "0.4.0.19122.1.5";

    // Attribute DER (SEQUENCE { attrType, attrValues SET }) of each kind.
    static Bytes signatureTimestamp(ByteView token);
    static Bytes certificateValues(const std::vector<Bytes>& certificates);
    // OCSPResponses are stored as their BasicOCSPResponse (ETSI EN 319 122-1
    // 5.5.2); one that is not a successful basic response is left out.
    static Bytes revocationValues(const std::vector<Bytes>& ocspResponses, const std::vector<Bytes>& crls);
    static Bytes archiveTimestampV3(ByteView token);

    // The CMS with `attributes` appended to the unsignedAttrs of SignerInfo
    // number `signer` (created when absent). Throws CmsExtendError.
    static Bytes append(ByteView cms, std::size_t signer, const std::vector<Bytes>& attributes);

    // ETSI EN 319 122-1 5.5.3: the digest an archive-time-stamp-v3 covers
    // for SignerInfo `signer` of `cms`, computed with `algorithm` over the
    // content digest given (of the detached or encapsulated content), and
    // the ats-hash-index-v3 unsigned attribute that the timestamp token
    // carries. Throws CmsExtendError.
    struct ArchiveInput {
        Bytes imprint;        // what the archive timestamp's messageImprint holds
        Bytes atsHashIndex;   // the ats-hash-index-v3 Attribute DER
    };
    static ArchiveInput archiveInput(ByteView cms, std::size_t signer, HashAlgorithm algorithm,
                                     ByteView contentDigest);
    // The imprint an existing archive timestamp must have: the same input,
    // with the hash index read back from the timestamp token's unsigned
    // attributes. Nullopt when the token carries none that reads.
    static std::optional<Bytes> archiveImprintFor(ByteView cms, std::size_t signer, ByteView archiveAttribute,
                                                  HashAlgorithm algorithm, ByteView contentDigest);
};

}  // namespace korvessa::crypto
