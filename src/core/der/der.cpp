/*
 * Encodes DER lengths and object identifiers, decodes OID contents to dotted text, and makes
 * unsigned INTEGER contents minimal. encodeOid throws DerError on malformed text, while decodeOid
 * answers nullopt.
 */
#include "core/der/der.h"

#include <charconv>

namespace korvessa::der {

// Short form below 0x80. Otherwise the big-endian length bytes follow a byte of 0x80 | count, e.g.
// 300 = 0x012C gives 82 01 2C.
Bytes encodeLength(std::size_t n) {
    if (n < 0x80) return {static_cast<std::uint8_t>(n)};
    Bytes digits;
    while (n > 0) {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(n & 0xFF));
        n >>= 8;
    }
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | digits.size()));
    return digits;
}

Bytes encodeOid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    std::size_t pos = 0;
    // Using <= lets the text after the last dot be parsed. An empty string, or an empty arc such
    // as a trailing dot, fails the first == last test.
    while (pos <= dotted.size()) {
        const std::size_t dot = std::min(dotted.find('.', pos), dotted.size());
        std::uint64_t v = 0;
        const auto* first = dotted.data() + pos;
        const auto* last = dotted.data() + dot;
        auto [ptr, ec] = std::from_chars(first, last, v);
        if (first == last || ec != std::errc() || ptr != last) throw DerError("Invalid OID: " + std::string(dotted));
        arcs.push_back(v);
        pos = dot + 1;
    }
    // There must be at least two arcs and a first arc of 0, 1 or 2; the second arc may exceed 39
    // only when the first is 2.
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39))
        throw DerError("Invalid OID: " + std::string(dotted));
    Bytes out;
    auto base128 = [&out](std::uint64_t v) {
        std::uint8_t tmp[10];
        int n = 0;
        do {
            tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v > 0);
        while (n > 1) out.push_back(static_cast<std::uint8_t>(tmp[--n] | 0x80));
        out.push_back(tmp[0]);
    };
    // The first two arcs share one subidentifier. For example, "1.2.840" gives 40 + 2 = 0x2A, then
    // 840 = 6*128 + 72 encodes as 86 48.
    base128(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
    return out;
}

std::optional<std::string> decodeOid(ByteView content) {
    if (content.empty()) return std::nullopt;
    std::string out;
    std::uint64_t v = 0;
    bool first = true;
    bool inArc = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const std::uint8_t b = content[i];
        // A subidentifier may not begin with 0x80, which would be a leading zero group.
        if (!inArc && b == 0x80) return std::nullopt;  // non-minimal arc
        // Refuses a shift that would push set bits out of 64.
        if (v > (UINT64_MAX >> 7)) return std::nullopt;
        v = (v << 7) | (b & 0x7F);
        inArc = (b & 0x80) != 0;
        if (inArc) continue;
        if (first) {
            // Values below 80 split as first arc v / 40; any larger value belongs to arc 2, e.g.
            // bytes 81 34 give v = 180 and "2.100".
            const std::uint64_t a = v < 80 ? v / 40 : 2;
            out = std::to_string(a) + "." + std::to_string(v - a * 40);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    // Content ending on a byte whose high bit is set leaves an arc unfinished.
    if (inArc) return std::nullopt;
    return out;
}

Bytes minimalUnsignedInteger(ByteView magnitude) {
    std::size_t start = 0;
    while (start < magnitude.size() && magnitude[start] == 0) ++start;
    Bytes out;
    if (start == magnitude.size()) return {0x00};
    // A leading 0x00 keeps a high-bit value positive: 00 00 80 becomes 00 80, and an empty or
    // all-zero input gives 00.
    if (magnitude[start] & 0x80) out.push_back(0x00);
    out.insert(out.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(start), magnitude.end());
    return out;
}

}  // namespace korvessa::der
