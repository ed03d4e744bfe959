/*
 * Builds a canonical JSON text for an nlohmann value, computes the HMAC-SHA256 over that text, and
 * checks a document's "signature" member against it. writeCanonical walks the value recursively:
 * it sorts object members by their UTF-16 form from toUtf16, escapes strings with writeString and
 * lays out floating-point numbers with writeDouble. canonicalOf collects that text, hmacHex keys
 * the digest over it, and verifyWith hashes a copy of the document with the signature removed. The
 * public SignedResponse overloads only forward to these templates, using build::kResponseHmacKey
 * when no key is passed.
 */
#include "core/net/signed_response.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "build_config.h"
#include "core/base/bytes.h"
#include "core/crypto/digest.h"

namespace korvessa::net {
namespace {

// UTF-16 code units of a UTF-8 text; a malformed sequence becomes U+FFFD so
// that any byte string still gets a total order.
std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes give one unit, four
    // bytes give two, and a bad byte gives one.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        // The bound check comes first, so a sequence cut off at the end of the text reads as
        // U+FFFD and consumes only its lead byte.
        auto cont = [&](std::size_t k) {
            return i + k < utf8.size() && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i + k]) & 0x3F); };
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
            cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
            const char32_t v = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            // Overlong three-byte forms and surrogate code points keep U+FFFD with len 1, so each
            // of their continuation bytes then becomes its own U+FFFD.
            if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                len = 3;
            }
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
            const char32_t v =
                (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        // Supplementary code points become a surrogate pair, e.g. U+1F600: 0xF600 after
        // subtracting, high 0xD800+0x3D = 0xD83D, low 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

void writeString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[(c >> 4) & 0x0F]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// The shortest digits that read back as the same double, laid out the way
// ECMAScript's Number::toString does (fixed notation for decimal exponents
// from -6 to 20, exponent notation outside), with ".0" after an integral
// value in fixed notation.
void writeDouble(std::string& out, double d) {
    if (!std::isfinite(d)) throw std::invalid_argument("NaN and infinities have no JSON form");
    // Zero is handled before to_chars so that both zeros keep a ".0", and negative zero keeps its
    // sign.
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    // Scientific format without a precision yields the shortest digits that round-trip, e.g. 250.0
    // gives "2.5e+02".
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.2345e+02"
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp = sci.substr(e + 1);
    // from_chars does not accept a leading '+', so it is stripped; a '-' is parsed as part of the
    // exponent.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);

    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the value is 0.digits x 10^n
    // Traces: 250.0 has digits "25", n=3, k=2, giving "250.0"; 2.5 has n=1 and takes the next
    // branch, giving "2.5"; 0.001 has n=-2, giving "0.001"; 1e21 has n=22 and takes the exponent
    // branch, giving "1e+21".
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        // The exponent is n-1 and always carries a sign, e.g. 1.5e-7 has n=-6 and gives "1.5e-7".
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
}

template <class Json>
void writeCanonical(std::string& out, const Json& value, int depth) {
    // The root is at depth 0, so values up to kMaxDepth levels below it are accepted.
    if (depth > SignedResponse::kMaxDepth) throw std::invalid_argument("JSON nesting too deep");
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            struct Member {
                std::u16string sortKey;
                // These pointers point into `value`; they stay valid only while it is not modified
                // during this call.
                const std::string* key;
                const Json* value;
            };
            std::vector<Member> members;
            members.reserve(value.size());
            for (auto it = value.begin(); it != value.end(); ++it)
                members.push_back({toUtf16(it.key()), &it.key(), &it.value()});
            std::sort(members.begin(), members.end(),
                      [](const Member& a, const Member& b) { return a.sortKey < b.sortKey; });
            out.push_back('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out.push_back(',');
                writeString(out, *members[i].key);
                out.push_back(':');
                writeCanonical(out, *members[i].value, depth + 1);
            }
            out.push_back('}');
            return;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeCanonical(out, element, depth + 1);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::string: writeString(out, value.template get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
        case nlohmann::json::value_t::null: out += "null"; return;
        case nlohmann::json::value_t::number_integer: out += std::to_string(value.template get<std::int64_t>()); return;
        case nlohmann::json::value_t::number_unsigned: {
            // Beyond the signed 64-bit range the server's decoder (and ours,
            // for negative numbers) already holds a double: write it as one.
            const auto v = value.template get<std::uint64_t>();
            // Example: 2^64-1 becomes the double 1.8446744073709552e19, which is written as
            // "18446744073709552000.0".
            if (v > static_cast<std::uint64_t>(INT64_MAX))
                writeDouble(out, static_cast<double>(v));
            else
                out += std::to_string(v);
            return;
        }
        case nlohmann::json::value_t::number_float: writeDouble(out, value.template get<double>()); return;
        // Binary and discarded values fall through to the throw below.
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded: break;
    }
    throw std::invalid_argument("value has no JSON form");
}

template <class Json>
std::string canonicalOf(const Json& value) {
    std::string out;
    writeCanonical(out, value, 0);
    return out;
}

template <class Json>
std::string hmacHex(const Json& value, std::string_view key) {
    return toHex(crypto::hmacSha256(asBytes(key), asBytes(canonicalOf(value))));
}

// Every position is compared, so the time taken does not reveal how long a
// prefix of a forged signature was right.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Only the lengths are compared without the constant-time loop.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

template <class Json>
bool verifyWith(const Json& document, std::string_view key) {
    if (!document.is_object()) return false;
    const auto it = document.find(SignedResponse::kSignatureMember);
    if (it == document.end()) return false;
    // A non-string signature is reported as an exception rather than as false, so callers can tell
    // it apart from a plain mismatch.
    if (!it->is_string()) throw std::invalid_argument("\"signature\" is not a string");
    // The HMAC is computed over a copy without the signature member, so the caller's document is
    // left unchanged.
    Json unsigned_ = document;
    unsigned_.erase(SignedResponse::kSignatureMember);
    // The comparison is byte by byte, so a signature written in upper-case hex does not match.
    return constantTimeEquals(hmacHex(unsigned_, key), it->template get_ref<const std::string&>());
}

}  // namespace

// Each overload forwards to the same template, so json and ordered_json with the same members give
// the same text.
std::string SignedResponse::canonicalJson(const nlohmann::json& value) { return canonicalOf(value); }
std::string SignedResponse::canonicalJson(const nlohmann::ordered_json& value) { return canonicalOf(value); }

// The overloads without a key use the build's response key.
std::string SignedResponse::hmacOf(const nlohmann::json& value) { return hmacHex(value, build::kResponseHmacKey); }
std::string SignedResponse::hmacOf(const nlohmann::ordered_json& value) {
    return hmacHex(value, build::kResponseHmacKey);
}
std::string SignedResponse::hmacOf(const nlohmann::json& value, std::string_view key) { return hmacHex(value, key); }
std::string SignedResponse::hmacOf(const nlohmann::ordered_json& value, std::string_view key) {
    return hmacHex(value, key);
}

bool SignedResponse::verify(const nlohmann::json& document) { return verifyWith(document, build::kResponseHmacKey); }
bool SignedResponse::verify(const nlohmann::ordered_json& document) {
    return verifyWith(document, build::kResponseHmacKey);
}
bool SignedResponse::verify(const nlohmann::json& document, std::string_view key) {
    return verifyWith(document, key);
}
bool SignedResponse::verify(const nlohmann::ordered_json& document, std::string_view key) {
    return verifyWith(document, key);
}

}  // namespace korvessa::net
