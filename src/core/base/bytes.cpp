/*
 * Converts between bytes and hex, Base64 and UTF-8 text, and provides small ASCII string helpers.
 * Each encoder is one routine parameterised by its digit set or alphabet. The decoders look
 * characters up by arithmetic, so a single Base64 decoder accepts both the standard and the
 * URL-safe alphabet. Base64Decoder keeps its bit accumulator and its symbol and padding counts
 * between update calls, so base64Decode is just one update followed by finish. UTF-8 validation
 * and lenient decoding share one sequence checker.
 */
#include "core/base/bytes.h"

#include <openssl/crypto.h>

#include <array>
#include <stdexcept>

namespace korvessa {
namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

std::string hexWith(ByteView bytes, const char* digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // The high nibble gives the first digit; for 0xA7 with the lower-case digits this yields
        // 'a' and then '7'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string base64With(ByteView bytes, const char* alphabet) {
    std::string out;
    // Every started group of three bytes becomes four characters; for example, 4 bytes reserve
    // (4+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    // The tail holds 0, 1 or 2 bytes. One byte gives two characters and two pads, and two bytes
    // give three characters and one pad, so the length is a multiple of four.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // The symbols for 62 and 63 from both alphabets are accepted, so a text that mixes the two
    // still decodes.
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Length of the well-formed UTF-8 sequence at `p`, or 0 when malformed.
std::size_t utf8SequenceLength(const std::uint8_t* p, std::size_t avail, char32_t* cp) {
    const std::uint8_t b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    char32_t value;
    if ((b0 & 0xE0) == 0xC0) {
        // The lead byte sets the sequence length, the smallest code point that length may carry
        // (used to reject overlong forms), and the payload bits taken from the lead byte itself.
        len = 2, min = 0x80, value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, value = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input counts as malformed instead of being read past
    // the end.
    if (avail < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, values above U+10FFFF and UTF-16 surrogates; for example, C0 80
    // decodes to 0, which is below the minimum of 0x80 for a two-byte sequence.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

}  // namespace

std::string toHex(ByteView bytes) { return hexWith(bytes, kLowerDigits); }
std::string toHexUpper(ByteView bytes) { return hexWith(bytes, kUpperDigits); }

std::optional<Bytes> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

Bytes fromHexPairs(std::string_view hex) {
    Bytes out;
    // The loop stops when fewer than two characters remain, so "abc" yields the single byte 0xAB
    // and the 'c' is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) throw std::invalid_argument("Invalid hexadecimal text: " + std::string(hex));
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string base64Encode(ByteView bytes) {
    return base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

std::string base64UrlEncode(ByteView bytes) {
    return base64With(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
}

bool Base64Decoder::update(std::string_view piece, Bytes& out) {
    for (const char c : piece) {
        if (m_failed) return false;
        // A '=' only raises the padding count. A third '=' fails here, and any symbol that follows
        // a '=' fails at the check below.
        if (c == '=') {
            // Up to two, and only at the end.
            m_failed = ++m_padding > 2;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || m_padding > 0) {
            m_failed = true;
            return false;
        }
        ++m_symbols;
        m_acc = (m_acc << 6) | static_cast<std::uint32_t>(v);
        m_bits += 6;
        // Each symbol adds six bits, and a byte leaves whenever eight are held. After four
        // symbols, 24 bits have produced three bytes and m_bits is back at zero.
        if (m_bits >= 8) {
            m_bits -= 8;
            out.push_back(static_cast<std::uint8_t>((m_acc >> m_bits) & 0xFF));
        }
    }
    return !m_failed;
}

bool Base64Decoder::finish() const {
    if (m_failed) return false;
    // With padding present, symbols and pads together must fill whole groups of four: "QQ=="
    // passes with 2+2, while "QQ=" fails with 2+1. Without padding, a length of 4n+1 symbols is
    // still rejected, because six leftover bits cannot form a byte.
    if (m_padding > 0 && (m_symbols + m_padding) % 4 != 0) return false;
    // Leftover bits must be zero in a canonical encoding; tolerate them as
    // most decoders do, since they carry no data.
    return m_symbols % 4 != 1;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    Base64Decoder decoder;
    if (!decoder.update(text, out) || !decoder.finish()) return std::nullopt;
    return out;
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const std::size_t n = utf8SequenceLength(p + i, text.size() - i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Code points beyond Unicode and surrogates become U+FFFD before encoding, so no ill-formed
    // sequence is ever produced.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string decodeUtf8Lenient(ByteView bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        const std::size_t n = utf8SequenceLength(bytes.data() + i, bytes.size() - i, &cp);
        // A malformed byte is replaced and skipped on its own, so decoding resumes at the very
        // next byte; for example, bytes 41 FF 42 become "A", U+FFFD, "B".
        if (n == 0) {
            appendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
            i += n;
        }
    }
    return out;
}

std::string trimRight(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    return std::string(text.substr(0, end));
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    // Leading blanks are skipped here and trailing ones are removed by trimRight on the rest; an
    // all-blank text yields an empty string.
    return trimRight(text.substr(begin));
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

void secureZero(void* data, std::size_t size) noexcept {
    // OPENSSL_cleanse is only called for a non-null pointer and a non-zero size.
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace korvessa
