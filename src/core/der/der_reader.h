#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/der/der.h"

namespace korvessa::der {

// One TLV as it stands in the input.
struct Element {
    std::uint8_t tag = 0;
    ByteView encoding;  // tag, length and content octets
    ByteView content;
};

// How strictly length octets are read. DER wants the shortest form
// (X.690 10.1); BER (8.1.3.5) allows a long form with leading zeros or for a
// length below 128. Only definite lengths are read either way.
enum class Lengths : std::uint8_t { minimal, anyDefinite };

// A non-owning cursor over DER bytes in the style of BoringSSL's CBS. Every
// read either consumes one complete element and answers true, or answers
// false and leaves the cursor where it was. It never reads past its input:
// lengths must be definite, minimal (unless the cursor was made with
// Lengths::anyDefinite) and inside the remaining bytes, tags single-octet.
// A child cursor carries its nesting depth and length rule; reading a
// constructed element deeper than kMaxDepth fails, so hostile nesting cannot
// exhaust the stack of a recursive caller.
class Reader {
public:
    static constexpr int kMaxDepth = 32;

    Reader() = default;
    explicit Reader(ByteView data, int depth = 0, Lengths lengths = Lengths::minimal)
        : m_data(data), m_depth(depth), m_lengths(lengths) {}

    bool empty() const noexcept { return m_data.empty(); }
    std::size_t remaining() const noexcept { return m_data.size(); }
    ByteView rest() const noexcept { return m_data; }
    int depth() const noexcept { return m_depth; }
    Lengths lengths() const noexcept { return m_lengths; }
    // A cursor over an element this one read, one level deeper, same rules.
    Reader child(const Element& element) const noexcept { return Reader(element.content, m_depth + 1, m_lengths); }

    // Tag of the next element, or -1 at the end.
    int peekTag() const noexcept { return m_data.empty() ? -1 : m_data[0]; }

    bool readElement(Element& out);
    // Reads an element that must carry `expected`; its content as a child cursor.
    bool readTagged(std::uint8_t expected, Reader& content);
    bool readTagged(std::uint8_t expected, Element& out);
    bool readSequence(Reader& content) { return readTagged(tag::kSequence, content); }
    bool readSet(Reader& content) { return readTagged(tag::kSet, content); }
    // When the next tag is `expected`, reads it into `content` and sets
    // `present`; otherwise consumes nothing and clears `present`.
    bool readOptional(std::uint8_t expected, Reader& content, bool& present);
    bool skip();
    bool skipOptional(std::uint8_t expected);

    // Typed primitives. Integers come back as their content octets (two's
    // complement, big-endian); the first must not be a redundant 0x00/0xFF.
    bool readInteger(ByteView& content);
    bool readSmallUnsigned(std::uint64_t& value);  // non-negative INTEGER that fits 64 bits
    bool readOid(std::string& dotted);
    bool readOctetString(ByteView& content);
    bool readBitString(ByteView& bits, std::uint8_t& unusedBits);
    bool readBoolean(bool& value);
    bool readNull();

private:
    ByteView m_data;
    int m_depth = 0;
    Lengths m_lengths = Lengths::minimal;
};

// Parses exactly one element that spans all of `data` (nothing trailing).
std::optional<Element> parseSingle(ByteView data);

}  // namespace korvessa::der
