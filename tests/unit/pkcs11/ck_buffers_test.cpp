/*
 * Tests for the byte buffers that mirror PKCS #11 C structures. They cover token text decoding and
 * field offsets, attribute and mechanism layout read back through Pkcs11Abi, the hex form of
 * return values, and label decoding. Each test writes raw bytes into, or reads raw bytes out of, a
 * buffer's data() at fixed offsets and compares them with the expected values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/pkcs11/ck_buffers.h"

namespace korvessa::pkcs11 {
namespace {

// Builds a fixed-width token text field: the text followed by pad bytes up to width. For example,
// "AKIS" with width 32 and pad 0x20 gives four letters and 28 blanks. A text longer than width is
// cut by the resize.
Bytes field(std::string_view text, std::size_t width, std::uint8_t pad) {
    Bytes b(text.begin(), text.end());
    b.resize(width, pad);
    return b;
}

TEST(CkTokenInfoBuffer, DecodeText_TokenTexts_ReadAsUtf8OrLatin5) {
    const struct {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"ascii padded with blanks", field("AKIS", 32, 0x20), "AKIS"},
        {"ascii padded with zeros", field("AKIS", 32, 0x00), "AKIS"},
        {"ascii padded with 0xFF", field("AKIS", 16, 0xFF), "AKIS"},
        {"mixed padding", {'A', 'B', 0x20, 0x00, 0xFF, 0x20}, "AB"},
        {"all padding", field("", 32, 0x20), ""},
        {"empty", {}, ""},
        {"latin-5 capital I with dot", {0xDD, 'M', 'Z', 'A', 0x20, 0x20}, "İMZA"},
        {"latin-5 Turkish letters", {0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE}, "ĞİŞğış"},
        {"latin-5 shared with latin-1", {'G', 0xFC, 'v', 'e', 'n', 0xC7}, "GüvenÇ"},
        {"valid UTF-8 kept", field("Yılmaz ş", 32, 0x20), "Yılmaz ş"},
        {"UTF-8 with zero padding", field("Şifre", 32, 0x00), "Şifre"},
        // A lone lead byte disqualifies the whole field: all of it is Latin-5.
        {"broken UTF-8 falls back", {0xC5, 0x9F, 0xDD}, "Å\u009Fİ"},
        {"truncated sequence at end", {'a', 0xE2, 0x82}, "aâ\u0082"},
        // Well-shaped but overlong (C0 80): the strict decoder refuses it.
        {"overlong form falls back", {0xC0, 0x80}, "À\u0080"},
        {"latin-5 zero inside is skipped", {'A', 0x00, 'B', 0xDD}, "ABİ"},
        {"trailing no-break space removed", {'A', 0xA0}, "A"},
        {"trailing tab removed", {'A', '\t', 0xDD, '\t'}, "A\tİ"},
    };
    // SCOPED_TRACE tags each failure with the case name, so a failing row can be told apart inside
    // the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CkTokenInfoBuffer::decodeText(c.bytes), c.expected);
    }
}

TEST(CkTokenInfoBuffer, Fields_ReadAtTheirOffsets) {
    CkTokenInfoBuffer info;
    auto* raw = static_cast<std::uint8_t*>(info.data());
    // Filling the whole buffer with blanks first leaves every field blank-padded after the text
    // copied into it.
    std::memset(raw, 0x20, kTokenInfoSize);
    std::memcpy(raw + 0, "label", 5);
    std::memcpy(raw + 32, "maker", 5);
    std::memcpy(raw + 64, "model", 5);
    // The fields start at offsets 0, 32, 64 and 80, so the 16-byte serial number covers bytes 80
    // to 95 and the flags start at 96.
    std::memcpy(raw + 80, "serial", 6);
    // The flags that follow must not bleed into the serial number.
    std::memset(raw + 96, 'X', kTokenInfoSize - 96);
    EXPECT_EQ(info.label(), "label");
    EXPECT_EQ(info.manufacturerId(), "maker");
    EXPECT_EQ(info.model(), "model");
    EXPECT_EQ(info.serialNumber(), "serial");
}

TEST(CkAttributeBuffer, Entries_AreLaidOutAsLp64CkAttribute) {
    std::uint8_t value[3] = {1, 2, 3};
    // Two 24-byte entries; entry 1 starts at offset 24, so its type, value pointer and length sit
    // at 24, 32 and 40.
    CkAttributeBuffer t(2);
    t.set(1, kCkaId, value, sizeof value);
    const auto* raw = static_cast<const std::uint8_t*>(t.data());
    EXPECT_EQ(Pkcs11Abi::readUlong(raw, 24), kCkaId);
    EXPECT_EQ(Pkcs11Abi::readPointer(raw, 32), value);
    EXPECT_EQ(Pkcs11Abi::readUlong(raw, 40), 3u);
    // The untouched first entry stays zero: type 0, null value, length 0.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(t.type(1), kCkaId);
    EXPECT_EQ(t.valueLength(1), 3u);
}

TEST(CkMechanismBuffer, HasNoParameter) {
    CkMechanismBuffer m(kCkmEcdsa);
    // The mechanism layout puts the type at offset 0, the parameter pointer at 8 and the parameter
    // length at 16; no parameter is set.
    EXPECT_EQ(Pkcs11Abi::readUlong(m.data(), 0), 0x1041u);
    EXPECT_EQ(Pkcs11Abi::readPointer(m.data(), 8), nullptr);
    EXPECT_EQ(Pkcs11Abi::readUlong(m.data(), 16), 0u);
}

TEST(RvHex, LowerCaseWithoutLeadingZeros) {
    // No zero padding is added, so ~0 shows all 16 hex digits of a 64-bit value while 0 shows one.
    EXPECT_EQ(rvHex(0), "0x0");
    EXPECT_EQ(rvHex(0xA0), "0xa0");
    EXPECT_EQ(rvHex(0x101), "0x101");
    EXPECT_EQ(rvHex(0x80000000ULL), "0x80000000");
    EXPECT_EQ(rvHex(~0ULL), "0xffffffffffffffff");
}

TEST(DecodeLabel, ReplacesMalformedAndTrims) {
    EXPECT_EQ(decodeLabel(Bytes{}), "");
    EXPECT_EQ(decodeLabel(toBytes("İmza  ")), "İmza");
    // The invalid byte becomes U+FFFD instead of being read as Latin-5, and trailing blanks are
    // dropped, as the check above shows.
    EXPECT_EQ(decodeLabel(Bytes{'a', 0xFF, 'b'}), "a\uFFFDb");
}

}  // namespace
}  // namespace korvessa::pkcs11
