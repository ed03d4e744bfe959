#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(ByteView b) { return std::string(b.begin(), b.end()); }
inline ByteView asBytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Two digits per byte, no separators.
std::string toHex(ByteView bytes);       // lower case
std::string toHexUpper(ByteView bytes);  // upper case
// Strict: even length, hex digits only (either case); nullopt otherwise.
std::optional<Bytes> fromHex(std::string_view hex);
// Two digits per byte while pairs remain; an odd last digit is ignored.
// Throws std::invalid_argument on a character that is not a hex digit.
Bytes fromHexPairs(std::string_view hex);

// RFC 4648 section 4 (standard) and section 5 (URL-safe), both with "=" padding.
std::string base64Encode(ByteView bytes);
std::string base64UrlEncode(ByteView bytes);
// Accepts either alphabet, with or without padding, and ignores nothing else:
// any other character (white space included) makes the text invalid.
std::optional<Bytes> base64Decode(std::string_view text);

// base64Decode for a text that arrives in pieces: the same alphabets and the
// same strictness, without holding the text or the decoded bytes.
class Base64Decoder {
public:
    // Appends the bytes decoded from `piece` to `out`. False once the text
    // so far cannot be Base64; the decoder then stays failed.
    bool update(std::string_view piece, Bytes& out);
    // Whether the whole text was valid Base64 (padding and length included).
    bool finish() const;
    bool failed() const { return m_failed; }

private:
    std::uint32_t m_acc = 0;
    int m_bits = 0;
    std::size_t m_symbols = 0;
    std::size_t m_padding = 0;
    bool m_failed = false;
};

// UTF-8 helpers. `isValidUtf8` is strict (no overlongs, surrogates or code
// points above U+10FFFF). `decodeUtf8Lenient` replaces each malformed
// sequence with U+FFFD.
bool isValidUtf8(std::string_view text);
std::string decodeUtf8Lenient(ByteView bytes);
// Appends the UTF-8 encoding of a code point (U+FFFD for invalid ones).
void appendUtf8(std::string& out, char32_t codePoint);

std::string trimRight(std::string_view text);  // blanks, tabs, CR, LF, FF, VT
std::string trim(std::string_view text);
std::string toLowerAscii(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// Overwrites memory in a way the optimiser will not drop.
void secureZero(void* data, std::size_t size) noexcept;

}  // namespace korvessa
