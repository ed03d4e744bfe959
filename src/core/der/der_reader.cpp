/*
 * Reads DER one TLV at a time from a borrowed byte view. readElement alone checks the header and
 * advances the view, and it changes the view only on success. The tagged readers first compare the
 * peeked tag, so a wrong tag consumes nothing. Each typed reader then checks the content and puts
 * back a saved copy of the cursor when the content fails, which keeps the all-or-nothing rule of a
 * read. parseSingle wraps the same cursor to insist on exactly one element.
 */
#include "core/der/der_reader.h"

namespace korvessa::der {

bool Reader::readElement(Element& out) {
    // X.690 8.1.2 / 8.1.3, restricted to DER: single-octet tag (number < 31),
    // definite length in the shortest form, at most 4 length octets. With
    // Lengths::anyDefinite the long form may carry leading zero octets (up
    // to 8 in all) or a length below 128, as BER writers do.
    if (m_data.size() < 2) return false;
    const std::uint8_t t = m_data[0];
    // Low five bits all set (0x1F) announce a multi-octet tag number, which this reader does not
    // take.
    if ((t & 0x1F) == 0x1F) return false;
    const std::uint8_t first = m_data[1];
    std::size_t header = 2;
    std::size_t length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t count = first & 0x7F;
        const bool minimal = m_lengths == Lengths::minimal;
        // count 0 is the indefinite form (0x80); more octets than the rule allows are refused
        // before any are read.
        if (count == 0 || count > (minimal ? 4u : 8u)) return false;  // indefinite or absurd
        if (m_data.size() < 2 + count) return false;
        for (std::size_t i = 0; i < count; ++i) {
            // Checked before each shift, so the length never grows past 32 bits; under
            // anyDefinite, leading zeros keep it 0, so 00 00 00 00 01 02 03 04 still reads as
            // 0x01020304.
            if (length >> 24 != 0) return false;  // beyond 32 bits: more than any input here
            length = (length << 8) | m_data[2 + i];
        }
        // Tests the first length octet, e.g. 82 00 90 is refused under minimal.
        if (minimal && m_data[2] == 0) return false;  // leading zero octet
        // e.g. 81 05 is refused under minimal but read as length 5 under anyDefinite.
        if (minimal && length < 0x80) return false;   // short form was required
        header += count;
    }
    // Written as a subtraction so header + length cannot overflow; header never exceeds the size
    // because of the checks above.
    if (length > m_data.size() - header) return false;
    // Only constructed elements (bit 0x20) count against the depth limit, so a cursor at depth 32
    // still reads primitives.
    if ((t & 0x20) != 0 && m_depth >= kMaxDepth) return false;
    out.tag = t;
    // The full TLV is kept so callers can copy or hash the element as it stood.
    out.encoding = m_data.subspan(0, header + length);
    out.content = m_data.subspan(header, length);
    m_data = m_data.subspan(header + length);
    return true;
}

bool Reader::readTagged(std::uint8_t expected, Element& out) {
    // At the end peekTag answers -1, which equals no tag, so nothing is consumed.
    if (peekTag() != expected) return false;
    return readElement(out);
}

bool Reader::readTagged(std::uint8_t expected, Reader& content) {
    Element e;
    if (!readTagged(expected, e)) return false;
    content = child(e);
    return true;
}

bool Reader::readOptional(std::uint8_t expected, Reader& content, bool& present) {
    present = false;
    // An absent element is not an error: the answer is true with present cleared.
    if (peekTag() != expected) return true;
    if (!readTagged(expected, content)) return false;
    present = true;
    return true;
}

bool Reader::skip() {
    Element e;
    return readElement(e);
}

// True when the next tag differs (nothing consumed) or when the element skips cleanly.
bool Reader::skipOptional(std::uint8_t expected) { return peekTag() != expected || skip(); }

bool Reader::readInteger(ByteView& content) {
    Reader saved = *this;
    Element e;
    if (!readTagged(tag::kInteger, e)) return false;
    const ByteView c = e.content;
    // X.690 8.3.2: the first nine bits must not be all zeros or all ones.
    if (c.empty() || (c.size() > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80))))) {
        *this = saved;
        return false;
    }
    content = c;
    return true;
}

bool Reader::readSmallUnsigned(std::uint64_t& value) {
    Reader saved = *this;
    ByteView c;
    if (!readInteger(c)) return false;
    // Refuses negatives; nine octets pass only with a leading 0x00, e.g. 00 FF FF FF FF FF FF FF
    // FF is 2^64-1.
    if ((c[0] & 0x80) || c.size() > 9 || (c.size() == 9 && c[0] != 0)) {
        *this = saved;
        return false;
    }
    std::uint64_t v = 0;
    // In the nine-octet case the leading zero is shifted out without effect.
    for (auto b : c) v = (v << 8) | b;
    value = v;
    return true;
}

bool Reader::readOid(std::string& dotted) {
    Reader saved = *this;
    Element e;
    if (!readTagged(tag::kOid, e)) return false;
    auto decoded = decodeOid(e.content);
    if (!decoded) {
        *this = saved;
        return false;
    }
    dotted = std::move(*decoded);
    return true;
}

bool Reader::readOctetString(ByteView& content) {
    Element e;
    if (!readTagged(tag::kOctetString, e)) return false;
    content = e.content;
    return true;
}

bool Reader::readBitString(ByteView& bits, std::uint8_t& unusedBits) {
    Reader saved = *this;
    Element e;
    if (!readTagged(tag::kBitString, e)) return false;
    // X.690 8.6.2: initial octet 0..7, and 0 when there are no further octets.
    if (e.content.empty() || e.content[0] > 7 || (e.content.size() == 1 && e.content[0] != 0)) {
        *this = saved;
        return false;
    }
    unusedBits = e.content[0];
    bits = e.content.subspan(1);
    return true;
}

bool Reader::readBoolean(bool& value) {
    Reader saved = *this;
    Element e;
    if (!readTagged(tag::kBoolean, e)) return false;
    if (e.content.size() != 1) {
        *this = saved;
        return false;
    }
    // Any non-zero content octet reads as true.
    value = e.content[0] != 0;
    return true;
}

bool Reader::readNull() {
    Reader saved = *this;
    Element e;
    if (!readTagged(tag::kNull, e)) return false;
    if (!e.content.empty()) {
        *this = saved;
        return false;
    }
    return true;
}

std::optional<Element> parseSingle(ByteView data) {
    // Minimal lengths and depth 0; trailing bytes after the element make the answer nullopt.
    Reader r(data);
    Element e;
    if (!r.readElement(e) || !r.empty()) return std::nullopt;
    return e;
}

}  // namespace korvessa::der
