/*
 * Wraps OpenSSL's EVP digests and HMAC-SHA256. It offers one-shot digests of a buffer and an
 * incremental Hasher that owns an EVP_MD_CTX and is spent after finish. digestFile streams a file
 * through a Hasher in 1 MiB reads. OpenSSL failures become std::runtime_error, and use of a spent
 * Hasher becomes std::logic_error.
 */
#include "core/crypto/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/base/file_util.h"

namespace korvessa::crypto {
namespace {

const EVP_MD* mdOf(DigestKind kind) {
    switch (kind) {
        case DigestKind::sha1: return EVP_sha1();
        case DigestKind::sha256: return EVP_sha256();
        case DigestKind::sha384: return EVP_sha384();
        case DigestKind::sha512: return EVP_sha512();
    }
    // Reached only for a value outside the enum's named members; it falls back to SHA-256.
    return EVP_sha256();
}

}  // namespace

DigestKind digestKindOf(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::sha256: return DigestKind::sha256;
        case HashAlgorithm::sha384: return DigestKind::sha384;
        case HashAlgorithm::sha512: return DigestKind::sha512;
    }
    return DigestKind::sha256;
}

Bytes digest(DigestKind kind, ByteView data) {
    // The buffer is sized for the largest digest OpenSSL can produce, then cut to the length
    // EVP_Digest reports, e.g. 32 bytes for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, mdOf(kind), nullptr) != 1)
        throw std::runtime_error("digest failed");
    out.resize(len);
    return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // An empty key view may carry a null data pointer; this one-byte static gives HMAC a non-null
    // pointer with length zero instead.
    static const std::uint8_t kEmpty = 0;
    if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.data(), data.size(),
             out.data(), &len) == nullptr)
        throw std::runtime_error("HMAC failed");
    out.resize(len);
    return out;
}

Hasher::Hasher(DigestKind kind) : m_ctx(EVP_MD_CTX_new()) {
    if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), mdOf(kind), nullptr) != 1)
        throw std::runtime_error("digest initialisation failed");
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(ByteView data) {
    if (!m_ctx) throw std::logic_error("Hasher used after finish");
    if (!data.empty() && EVP_DigestUpdate(m_ctx.get(), data.data(), data.size()) != 1)
        throw std::runtime_error("digest update failed");
}

Bytes Hasher::finish() {
    if (!m_ctx) throw std::logic_error("Hasher used after finish");
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    const int ok = EVP_DigestFinal_ex(m_ctx.get(), out.data(), &len);
    // The context is released whether or not finalisation succeeded, so any later update or finish
    // raises logic_error.
    m_ctx.reset();
    if (ok != 1) throw std::runtime_error("digest finalisation failed");
    out.resize(len);
    return out;
}

Bytes digestFile(const std::string& path, HashAlgorithm algorithm) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwFileError("Cannot open", path, errno);
    Hasher hasher(algorithm);
    std::vector<std::uint8_t> buf(1 << 20);
    for (;;) {
        const std::size_t n = readFull(fd.get(), buf.data(), buf.size(), path);
        hasher.update(ByteView(buf.data(), n));
        // A read shorter than the buffer ends the loop. An empty file hashes nothing, and a file
        // of exactly 2 MiB takes a third read of zero bytes, which update skips.
        if (n < buf.size()) break;
    }
    return hasher.finish();
}

}  // namespace korvessa::crypto
