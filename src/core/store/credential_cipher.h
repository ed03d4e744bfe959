#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace korvessa {

// Keeps the timestamp server's user name and password out of the preferences
// file in readable form. The key stream comes from a salt compiled into the
// program, so this is obfuscation with an integrity tag, not secrecy against
// someone who holds the binary: it stops casual reading of the file and
// detects damaged or foreign values.
//
// Stored form: URL-safe Base64 (RFC 4648 section 5, padded) of
//     tag(4) || plain XOR keyStream(len(plain))
// where tag is the first 4 bytes of SHA-256(plain) and the key stream is the
// concatenation of SHA-256(salt + "#" + i) for i = 0, 1, 2, ...
class CredentialCipher {
public:
    static constexpr std::size_t kSaltLength = 28;
    static constexpr std::size_t kTagLength = 4;

    // The build's salt (build::kCredentialSalt).
    CredentialCipher();
    // Another salt, for tests and for reading values written by another build.
    explicit CredentialCipher(std::string salt);

    // The empty text encrypts to the empty text.
    std::string encrypt(std::string_view plain) const;
    // nullopt for anything that is not a value written by `encrypt` with the
    // same salt: bad Base64, fewer than 4 bytes, malformed UTF-8, wrong tag.
    // The empty text decrypts to the empty text.
    std::optional<std::string> decrypt(std::string_view stored) const;

    Bytes _keyStream(std::size_t length) const;

private:
    std::string m_salt;
};

}  // namespace korvessa
