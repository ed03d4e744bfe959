/*
 * Tests the byte and text helpers: hex and base64 encoding and decoding, a streaming base64
 * decoder that must agree with the one-shot decode, strict and lenient UTF-8 handling, and
 * trimming and ASCII case folding.
 */
#include <gtest/gtest.h>

#include "core/base/bytes.h"

namespace korvessa {
namespace {

// toHex writes lower case and toHexUpper upper case, while fromHex accepts either and returns
// nullopt for an odd length ("abc") or a non-hex digit ("zz").
TEST(Hex, CaseAndRoundTrip) {
    const Bytes b{0x00, 0xAB, 0x0F, 0xFF};
    EXPECT_EQ(toHex(b), "00ab0fff");
    EXPECT_EQ(toHexUpper(b), "00AB0FFF");
    EXPECT_EQ(fromHex("00Ab0fFF"), b);
    EXPECT_EQ(fromHex("abc"), std::nullopt);
    EXPECT_EQ(fromHex("zz"), std::nullopt);
    // Pairs only: an odd last digit is ignored, as for certificate ids.
    EXPECT_EQ(fromHexPairs("0a1"), (Bytes{0x0A}));
    // Unlike fromHex, fromHexPairs reports a bad digit by throwing invalid_argument rather than
    // returning nullopt.
    EXPECT_THROW(fromHexPairs("0g"), std::invalid_argument);
}

// Covers inputs of length 0 to 6, giving two, one or no padding characters.
TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(base64Encode(asBytes(c.plain)), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), toBytes(c.plain));
    }
}

TEST(Base64, UrlAlphabetAndLenientDecode) {
    // 0xFB 0xFF 0xBF splits into the 6-bit values 62, 63, 62, 63, the only two values where the
    // standard and URL alphabets differ.
    const Bytes b{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(b), "+/+/");
    EXPECT_EQ(base64UrlEncode(b), "-_-_");
    EXPECT_EQ(base64Decode("-_-_"), b);
    EXPECT_EQ(base64Decode("+/+/"), b);
    EXPECT_EQ(base64Decode("Zg"), toBytes("f"));  // padding may be left out
    // Inner whitespace is rejected. A lone "Z" cannot make a whole byte, and "Zg=" has partial
    // padding, so all three give nullopt.
    EXPECT_EQ(base64Decode("Zm9v YmFy"), std::nullopt);
    EXPECT_EQ(base64Decode("Z"), std::nullopt);
    EXPECT_EQ(base64Decode("Zg="), std::nullopt);
}

// Whatever the pieces, the decoder in pieces agrees with the one-shot decode,
// valid texts and each way of being invalid alike.
TEST(Base64, DecoderInPiecesAgreesWithOneShotDecode) {
    const char* texts[] = {"",     "Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "Zg",   "-_-_", "Zm9v YmFy",
                           "Z",    "Zg=",      "Zg===",    "Zg=a",     "====", "=",    "Zm9vY",
                           "Zm=9", "Zm9vYg==Zg=="};
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        const auto whole = base64Decode(text);
        // Every cut from 0 to the full length splits the text into two update calls. finish() must
        // succeed exactly when the one-shot decode did, and the bytes are compared only for valid
        // texts.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Base64Decoder decoder;
            Bytes out;
            decoder.update(std::string_view(text).substr(0, cut), out);
            decoder.update(std::string_view(text).substr(cut), out);
            EXPECT_EQ(decoder.finish(), whole.has_value()) << cut;
            if (whole) {
                EXPECT_EQ(out, *whole) << cut;
            }
        }
    }
}

TEST(Utf8, StrictValidationRejectsEveryMalformedShape) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"ascii", "Ali Veli", true},
        {"turkish", "\xC4\xB0stanbul \xC5\x9F\xC4\x9F", true},
        {"4-byte", "\xF0\x9F\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"truncated", "\xC4", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above max", "\xF4\x90\x80\x80", false},
        {"latin5 byte", "\xDE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncated, overlong, surrogate, out-of-range and lone continuation sequences are all
        // rejected.
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
    // The invalid 0xFF becomes U+FFFD, encoded as EF BF BD, and the bytes around it are kept.
    EXPECT_EQ(decodeUtf8Lenient(asBytes("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(Text, TrimAndCase) {
    // trim removes spaces, tabs and newlines on both ends, and trimRight only on the right.
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trimRight("  a  "), "  a");
    EXPECT_EQ(toLowerAscii("/USR/Local/LIB"), "/usr/local/lib");
}

}  // namespace
}  // namespace korvessa
