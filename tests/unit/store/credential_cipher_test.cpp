/*
 * Tests the credential cipher. It stores a text as URL-safe Base64 of a four-byte check tag,
 * followed by the text XORed with a SHA-256 key stream drawn from a 28-character salt. The tests
 * pin the build salt and fixed vectors, and round-trip many texts. They also show that decrypt
 * returns nullopt for anything the cipher with this salt did not write, while it accepts the
 * standard Base64 alphabet and missing padding.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/store/credential_cipher.h"

namespace korvessa {
namespace {

// 28 characters, the salt length the cipher requires.
const std::string kTestSalt = "0123456789abcdefghijklmnopqr";

TEST(CredentialCipher, BuildSalt_Is28Characters) {
    EXPECT_EQ(std::strlen(build::kCredentialSalt), CredentialCipher::kSaltLength);
    // The default constructor uses the build salt, so both ciphers give the same output.
    EXPECT_EQ(CredentialCipher().encrypt("user"), CredentialCipher(build::kCredentialSalt).encrypt("user"));
}

// Vectors computed independently (Python hashlib + base64) from the stored
// form: urlsafe_b64(sha256(p)[:4] + p XOR (sha256(salt#0) || sha256(salt#1) ...)).
// The second spans two key-stream blocks and needs both URL-safe characters.
TEST(CredentialCipher, Encrypt_MatchesIndependentVectors) {
    const CredentialCipher cipher(kTestSalt);
    // Four text bytes plus the four-byte tag make 8 bytes, which Base64 writes as 12 characters
    // ending in one '='.
    EXPECT_EQ(cipher.encrypt("user"), "BPiZbZYQVy4=");
    EXPECT_EQ(cipher.encrypt("Şifre-ğüşıöç-İĞÜŞÖÇ-0123456789-abcdefghijklmnop"),
              "VsZ51ib9WzpGnVxe8E5gyct7XIbB65-Y6IyolWMSwp1S_5eODYX6RS2LLz7HJB6B5Qj4EjwpYL9nlIFFz3eA_g==");
}

TEST(CredentialCipher, RoundTrip_AnyText) {
    const CredentialCipher cipher;
    const std::string cases[] = {
        "",
        "a",
        "tsa-user@example.com",
        "Çağrı Öztürk",                         // Turkish letters: 2-byte UTF-8
        "ışığı İĞDIR şüphe",                     // dotless/dotted i
        std::string(31, 'x'),                    // around the 32-byte key-stream block
        std::string(32, 'y'),
        std::string(33, 'z'),
        std::string(100, 'q') + "ğ",
        "p@ss w0rd\twith\nodd chars \xF0\x9F\x94\x91",  // 4-byte UTF-8
    };
    for (const auto& plain : cases) {
        SCOPED_TRACE(plain);
        const std::string stored = cipher.encrypt(plain);
        if (!plain.empty()) {
            // Skipped for the empty text, which every string contains.
            EXPECT_EQ(stored.find(plain), std::string::npos);
        }
        EXPECT_EQ(cipher.decrypt(stored), plain);
    }
}

TEST(CredentialCipher, Decrypt_AcceptsStandardAlphabetAndMissingPadding) {
    const CredentialCipher cipher(kTestSalt);
    const std::string stored = cipher.encrypt("Şifre-ğüşıöç-İĞÜŞÖÇ-0123456789-abcdefghijklmnop");
    std::string standard = stored;
    // Maps the URL-safe '-' and '_' to the standard alphabet's '+' and '/'.
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    EXPECT_EQ(cipher.decrypt(standard), "Şifre-ğüşıöç-İĞÜŞÖÇ-0123456789-abcdefghijklmnop");
    std::string unpadded = stored;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // The same value with its trailing '=' padding removed must still decode.
    EXPECT_EQ(cipher.decrypt(unpadded), "Şifre-ğüşıöç-İĞÜŞÖÇ-0123456789-abcdefghijklmnop");
}

TEST(CredentialCipher, Decrypt_AnythingNotWrittenByThisCipher_IsAbsent) {
    const CredentialCipher cipher(kTestSalt);
    struct Case {
        const char* name;
        std::string stored;
    } cases[] = {
        {"three bytes of Base64", base64UrlEncode(toBytes("abc"))},
        {"not Base64", "not base64!"},
        {"white space", " " + cipher.encrypt("user")},
        {"other salt", CredentialCipher(std::string(28, 's')).encrypt("user")},
        {"plain text stored by hand", "user"},
    };
    // The first case and "user" both decode to three bytes, too short for the tag. The leading
    // space is refused. The other salt's key stream fails this cipher's tag check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cipher.decrypt(c.stored), std::nullopt);
    }
}

TEST(CredentialCipher, Decrypt_FourBytesOfEmptyTag_IsTheEmptyText) {
    // A tag with no body is what the empty text would have produced.
    const CredentialCipher cipher(kTestSalt);
    EXPECT_EQ(cipher.decrypt(base64UrlEncode(fromHex("e3b0c442").value())), "");
    // An empty stored string also decrypts to the empty text rather than to nullopt.
    EXPECT_EQ(cipher.decrypt(""), "");
}

TEST(CredentialCipher, Decrypt_AnyChangedByte_IsAbsent) {
    const CredentialCipher cipher(kTestSalt);
    const std::string plain = "Çağlayan_şifre";
    const Bytes raw = base64Decode(cipher.encrypt(plain)).value();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Flipping the lowest bit and the highest bit of every byte, tag and body alike, must each
        // break the tag check.
        for (std::uint8_t flip : {0x01, 0x80}) {
            SCOPED_TRACE(testing::Message() << "byte " << i << " flip " << int(flip));
            Bytes damaged = raw;
            damaged[i] ^= flip;
            EXPECT_EQ(cipher.decrypt(base64UrlEncode(damaged)), std::nullopt);
        }
    }
    // A shortened value loses its body's tail and so its tag.
    Bytes cut(raw.begin(), raw.end() - 1);
    EXPECT_EQ(cipher.decrypt(base64UrlEncode(cut)), std::nullopt);
}

}  // namespace
}  // namespace korvessa
