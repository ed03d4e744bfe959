/*
 * Answers whether an RSA PKCS#1 v1.5 or ECDSA signature holds over an already computed digest,
 * with a key the caller supplies. Each verifier holds an ErrorQueueGuard, so reasons OpenSSL
 * queues are cleared on every return. The RSA path recovers the signed DigestInfo and compares it
 * with digestInfoPrefix plus the digest, trying both parameter forms.
 */
#include "core/pki/public_key_check.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/base/c_handle.h"

namespace korvessa::crypto {
namespace {

// A failed call leaves its reasons queued on this thread; they are answered
// here as false and must not surface in whatever the thread runs next.
struct ErrorQueueGuard {
    // Runs on every way out of the scope, exceptions included.
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

}  // namespace

Bytes digestInfoPrefix(HashAlgorithm algorithm, bool withNullParameter) {
    Bytes prefix;
    switch (algorithm) {
        case HashAlgorithm::sha256: prefix = *fromHex("3031300d060960864801650304020105000420"); break;
        case HashAlgorithm::sha384: prefix = *fromHex("3041300d060960864801650304020205000430"); break;
        case HashAlgorithm::sha512: prefix = *fromHex("3051300d060960864801650304020305000440"); break;
    }
    // The guard keeps an empty prefix from being indexed.
    if (!withNullParameter && !prefix.empty()) {
        // Both outer lengths shrink by the two octets erased below, so the shorter encoding stays
        // consistent.
        prefix[1] = static_cast<std::uint8_t>(prefix[1] - 2);
        prefix[3] = static_cast<std::uint8_t>(prefix[3] - 2);
        prefix.erase(prefix.begin() + 15, prefix.begin() + 17);
    }
    return prefix;
}

bool verifyRsaPkcs1Digest(EVP_PKEY* key, HashAlgorithm algorithm, ByteView signature, ByteView digest) noexcept {
    const ErrorQueueGuard guard;
    try {
        // Checking the base id turns away keys of any other type, RSASSA-PSS ones included.
        if (key == nullptr || signature.empty() || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
        EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            return false;
        // With no digest set, OpenSSL checks the block type 1 padding and
        // hands back the DigestInfo as it was signed.
        std::size_t length = 0;
        // The first call only reports the buffer size needed.
        if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &length, signature.data(), signature.size()) != 1)
            return false;
        Bytes recovered(length);
        if (EVP_PKEY_verify_recover(ctx.get(), recovered.data(), &length, signature.data(), signature.size()) != 1)
            return false;
        // The size reported first is an upper bound; the second call gives the true length.
        recovered.resize(length);
        // The NULL form is tried first, then the form without the parameter.
        for (const bool withNull : {true, false}) {
            Bytes expected = digestInfoPrefix(algorithm, withNull);
            expected.insert(expected.end(), digest.begin(), digest.end());
            if (recovered == expected) return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool verifyEcdsaDigest(EVP_PKEY* key, ByteView derSignature, ByteView digest) noexcept {
    const ErrorQueueGuard guard;
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    EvpPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), derSignature.data(), derSignature.size(), digest.data(), digest.size()) == 1;
}

}  // namespace korvessa::crypto
