#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/time_format.h"
#include "core/der/der.h"
#include "core/der/der_reader.h"

namespace korvessa::der {

// Builds DER in the style of BoringSSL's CBB: every constructed element opens
// a child writer, so no caller computes a length by hand. Members are written
// in the order they are added; SET members are not sorted.
class Writer {
public:
    using Body = std::function<void(Writer&)>;

    void element(std::uint8_t tag, ByteView content);
    void constructed(std::uint8_t tag, const Body& body);
    void sequence(const Body& body) { constructed(tag::kSequence, body); }
    void set(const Body& body) { constructed(tag::kSet, body); }
    // [n] EXPLICIT: a constructed context tag around whatever `body` writes.
    void explicitTag(unsigned n, const Body& body) { constructed(tag::contextConstructed(n), body); }

    // A non-negative INTEGER from unsigned big-endian octets, minimal form.
    void integer(ByteView magnitude);
    void integer(std::uint64_t value);
    void oid(std::string_view dotted);
    void octetString(ByteView content) { element(tag::kOctetString, content); }
    void null() { element(tag::kNull, {}); }
    void boolean(bool v);
    void bitString(ByteView bits, std::uint8_t unusedBits = 0);
    void utf8String(std::string_view s) { element(tag::kUtf8String, asBytes(s)); }
    void printableString(std::string_view s) { element(tag::kPrintableString, asBytes(s)); }
    // UTCTime "YYMMDDHHMMSSZ" (RFC 5280 4.1.2.5.1) and GeneralizedTime
    // "YYYYMMDDHHMMSSZ", both in UTC, whole seconds.
    void utcTime(DateTime t);
    void generalizedTime(DateTime t);
    // An element that is already encoded, copied as it stands.
    void raw(ByteView encoding);

    const Bytes& bytes() const noexcept { return m_out; }
    Bytes take() { return std::move(m_out); }

private:
    Bytes m_out;
};

// Convenience: the encoding of whatever `body` writes at top level.
Bytes build(const Writer::Body& body);

// An element read with Lengths::anyDefinite written again with every length
// in the shortest form (X.690 10.1), down through its constructed parts;
// tags and primitive contents are kept. For a piece of a BER structure that
// is copied into DER. Throws DerError when a part does not read.
Bytes toMinimalLengths(const Element& element);

}  // namespace korvessa::der
