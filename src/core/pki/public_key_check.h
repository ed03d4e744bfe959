#pragma once

#include "core/base/bytes.h"
#include "core/domain/enums.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace korvessa::crypto {

// The public-key arithmetic shared by every verifier (CMS signer infos,
// certificates, OCSP responses and CRLs, XML signatures). Callers choose and
// vet the key; these only answer whether the signature holds. Neither throws
// nor leaves OpenSSL errors queued on the thread.

// RSASSA-PKCS1-v1_5 over a digest (RFC 8017 8.2.2): the signature must
// recover to the DigestInfo of `digest`, with the NULL parameter or, as some
// signers write SHA-2 identifiers (RFC 8017 9.2 note 2), without it.
// rsaEncryption keys only: an RSASSA-PSS key must not sign PKCS#1 v1.5.
bool verifyRsaPkcs1Digest(EVP_PKEY* key, HashAlgorithm algorithm, ByteView signature, ByteView digest) noexcept;

// ECDSA over a digest with a DER Ecdsa-Sig-Value. No digest is set on the
// context, so OpenSSL takes `digest` as it is and keeps its leftmost bits up
// to the order's length (FIPS 186-4 6.4).
bool verifyEcdsaDigest(EVP_PKEY* key, ByteView derSignature, ByteView digest) noexcept;

// RFC 8017 9.2 note 1: the DigestInfo up to the digest, with the NULL
// parameter, or without it (both outer lengths two octets shorter).
Bytes digestInfoPrefix(HashAlgorithm algorithm, bool withNullParameter = true);

}  // namespace korvessa::crypto
