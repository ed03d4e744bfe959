#pragma once

#include "core/base/bytes.h"
#include "core/domain/enums.h"

namespace korvessa {

// The block an RSA key signs with CKM_RSA_PKCS: the token adds only the
// PKCS #1 v1.5 padding, so the DigestInfo that names the hash is ours to
// build (RFC 8017 9.2).
class DigestInfoBuilder {
public:
    //   DigestInfo ::= SEQUENCE {
    //        digestAlgorithm  AlgorithmIdentifier,   -- { OID, NULL }
    //        digest           OCTET STRING }
    // 51, 67 or 83 bytes for SHA-256, SHA-384 and SHA-512. Throws
    // std::invalid_argument when the digest is not as long as the
    // algorithm's output, since a token would sign it all the same.
    static Bytes build(ByteView digest, HashAlgorithm hashAlgorithm);
};

}  // namespace korvessa
