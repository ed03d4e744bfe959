/*
 * Turns credential text into its stored form and back. encrypt prefixes a 4-byte SHA-256 tag of
 * the plain text to that text XORed with a salt-derived key stream, then encodes the result in
 * URL-safe Base64. decrypt reverses these steps and accepts a value only when its UTF-8 and its
 * tag both check out. The working copies of the plain bytes are zeroed before returning.
 */
#include "core/store/credential_cipher.h"

#include <algorithm>

#include "build_config.h"
#include "core/crypto/digest.h"

namespace korvessa {
namespace {

Bytes tagOf(ByteView plain) {
    Bytes digest = crypto::sha256(plain);
    digest.resize(CredentialCipher::kTagLength);
    return digest;
}

void xorInPlace(Bytes& data, const Bytes& key) {
    for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= key[i];
}

}  // namespace

CredentialCipher::CredentialCipher() : m_salt(build::kCredentialSalt) {}

CredentialCipher::CredentialCipher(std::string salt) : m_salt(std::move(salt)) {}

// Each SHA-256 block gives 32 bytes, so a length of 40 takes all of block 0 and the first 8 bytes
// of block 1; a length of 0 gives an empty stream.
Bytes CredentialCipher::_keyStream(std::size_t length) const {
    Bytes out;
    out.reserve(length);
    for (std::size_t i = 0; out.size() < length; ++i) {
        const Bytes block = crypto::sha256(asBytes(m_salt + "#" + std::to_string(i)));
        const std::size_t take = std::min(block.size(), length - out.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return out;
}

std::string CredentialCipher::encrypt(std::string_view plain) const {
    if (plain.empty()) return {};
    const ByteView p = asBytes(plain);
    Bytes sealed = tagOf(p);
    Bytes body(p.begin(), p.end());
    xorInPlace(body, _keyStream(body.size()));
    sealed.insert(sealed.end(), body.begin(), body.end());
    std::string out = base64UrlEncode(sealed);
    secureZero(body.data(), body.size());
    return out;
}

std::optional<std::string> CredentialCipher::decrypt(std::string_view stored) const {
    if (stored.empty()) return std::string();
    auto decoded = base64Decode(stored);
    // Exactly four decoded bytes pass this check and give an empty body, which must then carry the
    // tag of empty input.
    if (!decoded || decoded->size() < kTagLength) return std::nullopt;
    Bytes plain(decoded->begin() + kTagLength, decoded->end());
    xorInPlace(plain, _keyStream(plain.size()));
    const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
    std::optional<std::string> result;
    // A flipped byte either breaks the UTF-8 or the tag; both read as absent.
    if (isValidUtf8(text) && std::equal(decoded->begin(), decoded->begin() + kTagLength, tagOf(plain).begin()))
        result = std::string(text);
    secureZero(plain.data(), plain.size());
    return result;
}

}  // namespace korvessa
