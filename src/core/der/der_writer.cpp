/*
 * Appends DER elements to an owned byte buffer. constructed runs the caller's body against a fresh
 * child writer and only then wraps the child's bytes with tag and length, so every length is known
 * when it is written. The typed helpers turn values into content octets and go through element.
 * toMinimalLengths walks an element read under loose length rules and writes it again through the
 * same constructed path.
 */
#include "core/der/der_writer.h"

#include <cstdio>
#include <ctime>

namespace korvessa::der {

void Writer::element(std::uint8_t t, ByteView content) {
    m_out.push_back(t);
    const Bytes len = encodeLength(content.size());
    m_out.insert(m_out.end(), len.begin(), len.end());
    m_out.insert(m_out.end(), content.begin(), content.end());
}

void Writer::constructed(std::uint8_t t, const Body& body) {
    Writer child;
    // The body fills the child first; its size becomes the length of the enclosing element.
    body(child);
    element(t, child.m_out);
}

void Writer::integer(ByteView magnitude) { element(tag::kInteger, minimalUnsignedInteger(magnitude)); }

// Spreads the value into eight big-endian octets, and minimalUnsignedInteger then trims them: 300
// becomes 00 00 00 00 00 00 01 2C and then 01 2C.
void Writer::integer(std::uint64_t value) {
    std::uint8_t b[8];
    for (int i = 7; i >= 0; --i) {
        b[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    integer(ByteView(b, 8));
}

void Writer::oid(std::string_view dotted) { element(tag::kOid, encodeOid(dotted)); }

void Writer::boolean(bool v) {
    // DER encodes TRUE as 0xFF.
    const std::uint8_t b = v ? 0xFF : 0x00;
    element(tag::kBoolean, ByteView(&b, 1));
}

void Writer::bitString(ByteView bits, std::uint8_t unusedBits) {
    Bytes c;
    c.reserve(bits.size() + 1);
    c.push_back(unusedBits);
    c.insert(c.end(), bits.begin(), bits.end());
    element(tag::kBitString, c);
}

namespace {
std::tm utcOf(DateTime t) {
    // Whole seconds without a detour through the clock's nanoseconds, which
    // end in 2262.
    const std::time_t tt = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return tm;
}
}  // namespace

void Writer::utcTime(DateTime t) {
    const std::tm tm = utcOf(t);
    char buf[64];
    // tm_year counts from 1900, so 2024 gives 124 and "24"; only years 1950–2049 round-trip
    // through UTCTime's two digits.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    element(tag::kUtcTime, asBytes(buf));
}

void Writer::generalizedTime(DateTime t) {
    const std::tm tm = utcOf(t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    element(tag::kGeneralizedTime, asBytes(buf));
}

void Writer::raw(ByteView encoding) { m_out.insert(m_out.end(), encoding.begin(), encoding.end()); }

Bytes build(const Writer::Body& body) {
    Writer w;
    body(w);
    return w.take();
}

namespace {

void writeMinimal(Writer& w, const Element& element, int depth) {
    // Primitive contents are copied unchanged; only their length is re-encoded.
    if ((element.tag & 0x20) == 0) {
        w.element(element.tag, element.content);
        return;
    }
    w.constructed(element.tag, [&](Writer& inner) {
        // Each level reads its parts one deeper, so the reader's depth limit also bounds this
        // recursion, and a refused part raises DerError.
        Reader parts(element.content, depth + 1, Lengths::anyDefinite);
        while (!parts.empty()) {
            Element part;
            if (!parts.readElement(part)) throw DerError("malformed element inside a constructed one");
            writeMinimal(inner, part, depth + 1);
        }
    });
}

}  // namespace

Bytes toMinimalLengths(const Element& element) {
    return build([&](Writer& w) { writeMinimal(w, element, 0); });
}

}  // namespace korvessa::der
