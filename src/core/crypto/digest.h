#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "core/base/bytes.h"
#include "core/base/c_handle.h"
#include "core/domain/enums.h"

namespace korvessa::crypto {

enum class DigestKind { sha1, sha256, sha384, sha512 };

DigestKind digestKindOf(HashAlgorithm algorithm);

Bytes digest(DigestKind kind, ByteView data);
inline Bytes sha1(ByteView data) { return digest(DigestKind::sha1, data); }
inline Bytes sha256(ByteView data) { return digest(DigestKind::sha256, data); }
inline Bytes sha384(ByteView data) { return digest(DigestKind::sha384, data); }
inline Bytes sha512(ByteView data) { return digest(DigestKind::sha512, data); }
// SHA-256, SHA-384 or SHA-512 by the signature's hash algorithm.
inline Bytes computeHash(ByteView data, HashAlgorithm algorithm) { return digest(digestKindOf(algorithm), data); }

Bytes hmacSha256(ByteView key, ByteView data);

// Incremental digest for content that is streamed rather than held.
class Hasher {
public:
    explicit Hasher(DigestKind kind);
    explicit Hasher(HashAlgorithm algorithm) : Hasher(digestKindOf(algorithm)) {}
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    void update(ByteView data);
    Bytes finish();  // the hasher is spent afterwards

private:
    EvpMdCtx m_ctx;
};

// Digest of a whole file, read in blocks (the file is never held in memory).
// Throws std::runtime_error naming the path when it cannot be read.
Bytes digestFile(const std::string& path, HashAlgorithm algorithm);

}  // namespace korvessa::crypto
