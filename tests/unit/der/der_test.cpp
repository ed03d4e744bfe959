/*
 * Tests the DER writer and reader. It checks length and OID encodings against known bytes, and
 * minimal INTEGER encoding with SET members kept in written order. Nested lengths are checked by
 * reading written output back through Reader. Other cases cover time encodings, rejection of
 * malformed or non-minimal input without moving the cursor, probing optional fields, the nesting
 * depth limit, and parseSingle refusing trailing bytes.
 */
#include <gtest/gtest.h>

#include "core/der/der_reader.h"
#include "core/der/der_writer.h"

namespace korvessa::der {
namespace {

// Dereferences the result unchecked, so every literal passed in must be valid hex.
Bytes hex(std::string_view h) { return *fromHex(h); }

// Up to 127 the length fits in one octet. From 128 a prefix 0x80+k gives the count k of octets
// that follow: 128 is 81 80, and 256 needs two octets, 82 01 00.
TEST(DerLength, ShortAndLongForms) {
    const struct {
        std::size_t n;
        const char* encoded;
    } cases[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {200, "81c8"}, {255, "81ff"}, {256, "820100"},
                 {65536, "83010000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(toHex(encodeLength(c.n)), c.encoded);
    }
}

// The first two arcs share one value 40*X+Y, and each arc is base 128 with the high bit marking
// continuation. For 2.999, 80+999=1079=8*128+55 gives 88 37.
TEST(DerOid, EncodeDecodeKnownIdentifiers) {
    const struct {
        const char* dotted;
        const char* content;
    } cases[] = {
        {"2.16.840.1.101.3.4.2.1", "608648016503040201"},
        {"1.2.840.113549.1.1.11", "2a864886f70d01010b"},
        {"2.5.4.3", "550403"},
        {"1.3.6.1.5.5.7.1.3", "2b06010505070103"},
        {"2.999.3", "883703"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dotted);
        EXPECT_EQ(toHex(encodeOid(c.dotted)), c.content);
        EXPECT_EQ(decodeOid(hex(c.content)), c.dotted);
    }
    // Inputs that must throw: no arcs, a single arc, a first arc above 2, a second arc of 40 under
    // first arc 1, an empty arc, and a non-numeric arc.
    for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(encodeOid(bad), DerError);
    }
    EXPECT_EQ(decodeOid(hex("2a86")), std::nullopt);    // unterminated arc
    EXPECT_EQ(decodeOid(hex("2a8001")), std::nullopt);  // non-minimal arc
    EXPECT_EQ(decodeOid({}), std::nullopt);
}

// Each magnitude is unsigned. Leading zero octets are dropped, empty means zero, and a top bit set
// gets a 00 octet prepended so the value stays positive: 80 becomes 02 02 00 80.
TEST(DerWriter, MinimalIntegersAndInsertionOrderedSets) {
    const struct {
        const char* magnitude;
        const char* encoded;
    } cases[] = {{"", "020100"}, {"00", "020100"}, {"0000017f", "0202017f"}, {"7f", "02017f"}, {"80", "02020080"},
                 {"00ff", "020200ff"}, {"0102", "02020102"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.magnitude);
        Writer w;
        w.integer(hex(c.magnitude));
        EXPECT_EQ(toHex(w.bytes()), c.encoded);
    }
    // SET members stay in the order written (DER would sort SET OF; the
    // signed-attribute digests depend on the order the builder chose).
    const Bytes set = build([](Writer& w) {
        w.set([](Writer& s) {
            s.integer(std::uint64_t{2});
            s.integer(std::uint64_t{1});
        });
    });
    // 31 06 wraps 02 01 02 then 02 01 01, in the order they were written.
    EXPECT_EQ(toHex(set), "3106020102020101");
}

// The 300-byte payload needs the long length form 82 01 2c, so the OCTET STRING, the explicit tag
// and the SEQUENCE lengths all differ in size. Reading everything back shows that each length
// matches.
TEST(DerWriter, NestedLengthsAreComputedByChildren) {
    const Bytes payload(300, 0xAB);
    const Bytes out = build([&](Writer& w) {
        w.sequence([&](Writer& seq) {
            seq.oid("2.5.4.3");
            seq.explicitTag(0, [&](Writer& e) { e.octetString(payload); });
        });
    });
    Reader r(out);
    Reader seq;
    ASSERT_TRUE(r.readSequence(seq));
    EXPECT_TRUE(r.empty());
    std::string oid;
    ASSERT_TRUE(seq.readOid(oid));
    EXPECT_EQ(oid, "2.5.4.3");
    Reader explicitContent;
    ASSERT_TRUE(seq.readTagged(tag::contextConstructed(0), explicitContent));
    ByteView octets;
    ASSERT_TRUE(explicitContent.readOctetString(octets));
    EXPECT_EQ(Bytes(octets.begin(), octets.end()), payload);
}

// The 999 ms are dropped, not rounded, so the seconds field stays 20. UTCTime has 13 content
// octets with a two-digit year, while GeneralizedTime has 15 with four.
TEST(DerWriter, TimesAreUtcWholeSeconds) {
    using namespace std::chrono;
    const DateTime t = DateTime(seconds(1781000000)) + milliseconds(999);
    EXPECT_EQ(toString(build([&](Writer& w) { w.utcTime(t); })), std::string("\x17\x0d") + "260609101320Z");
    EXPECT_EQ(toString(build([&](Writer& w) { w.generalizedTime(t); })), std::string("\x18\x0f") + "20260609101320Z");
}

// Each input must fail readElement and leave remaining() at the full input size.
TEST(DerReader, RejectsMalformedInputWithoutConsuming) {
    const struct {
        const char* name;
        const char* input;
    } cases[] = {
        {"empty", ""},
        {"tag only", "30"},
        {"length past end", "300500"},
        {"indefinite length", "3080000000"},
        {"long form for short length", "30810100"},
        {"leading zero length octet", "3082000100"},
        {"five length octets", "30850000000001"},
        {"truncated long length", "3082"},
        {"high tag number", "1f0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = hex(c.input);
        Reader r(in);
        Element e;
        EXPECT_FALSE(r.readElement(e));
        EXPECT_EQ(r.remaining(), in.size());
    }
}

TEST(DerReader, TypedReadsCheckTheirEncodings) {
    ByteView v;
    std::uint8_t unused = 0;
    bool b = false;
    std::uint64_t n = 0;

    // INTEGER content must be non-empty and minimal, with no extra leading 00 or ff octet.
    EXPECT_FALSE(Reader(hex("02020001")).readInteger(v));  // redundant leading zero
    EXPECT_FALSE(Reader(hex("0202ff80")).readInteger(v));  // redundant leading ones
    EXPECT_FALSE(Reader(hex("0200")).readInteger(v));      // empty
    EXPECT_TRUE(Reader(hex("02020080")).readInteger(v));
    // A 64-bit magnitude plus one 00 sign octet (9 content octets) is the most readSmallUnsigned
    // accepts, and a negative value fails.
    EXPECT_FALSE(Reader(hex("020a010000000000000000")).readSmallUnsigned(n));  // 65 bits
    EXPECT_TRUE(Reader(hex("020900ffffffffffffffff")).readSmallUnsigned(n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_FALSE(Reader(hex("0201ff")).readSmallUnsigned(n));  // negative

    // The first content octet counts the unused bits. It must be 0 to 7 and must be 0 when no data
    // octets follow.
    EXPECT_FALSE(Reader(hex("030108")).readBitString(v, unused));  // unused bits without octets
    EXPECT_FALSE(Reader(hex("03020880")).readBitString(v, unused));
    EXPECT_TRUE(Reader(hex("03020780")).readBitString(v, unused));
    EXPECT_EQ(unused, 7);

    // BOOLEAN content must be exactly one octet, and NULL content must be empty.
    EXPECT_FALSE(Reader(hex("01020000")).readBoolean(b));
    EXPECT_TRUE(Reader(hex("0101ff")).readBoolean(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(Reader(hex("050100")).readNull());
    EXPECT_TRUE(Reader(hex("0500")).readNull());

    // A wrong tag leaves the cursor in place so that optional fields can be probed.
    const Bytes nullElement = hex("0500");
    // The failed readInteger must leave the NULL unread. readOptional reports an absent field by
    // returning true with present false. After readNull the reader is at the end, where peekTag
    // gives -1.
    Reader r(nullElement);
    EXPECT_FALSE(r.readInteger(v));
    bool present = true;
    Reader content;
    EXPECT_TRUE(r.readOptional(tag::contextConstructed(0), content, present));
    EXPECT_FALSE(present);
    EXPECT_TRUE(r.readNull());
    EXPECT_EQ(r.peekTag(), -1);
}

TEST(DerReader, NestingDepthIsBounded) {
    // 40 nested SEQUENCEs; walking down must stop at the depth limit.
    Bytes nested;
    // Each pass wraps the previous encoding in a new SEQUENCE header, so the innermost element is
    // the empty SEQUENCE 30 00.
    for (int i = 0; i < 40; ++i) {
        Bytes outer{0x30};
        const Bytes len = encodeLength(nested.size());
        outer.insert(outer.end(), len.begin(), len.end());
        outer.insert(outer.end(), nested.begin(), nested.end());
        nested = std::move(outer);
    }
    Reader r(nested);
    int depth = 0;
    Reader child;
    // Each child is assigned back to r before descending further, and readSequence fails at the
    // limit, so the depth reached equals kMaxDepth.
    while (r.readSequence(child)) {
        r = child;
        ++depth;
    }
    EXPECT_EQ(depth, Reader::kMaxDepth);
}

TEST(DerReader, ParseSingleRejectsTrailingBytes) {
    // 05 00 is exactly one element, and the trailing 00 in the second input makes parseSingle
    // return nothing.
    EXPECT_TRUE(parseSingle(hex("0500")).has_value());
    EXPECT_FALSE(parseSingle(hex("050000")).has_value());
}

}  // namespace
}  // namespace korvessa::der
