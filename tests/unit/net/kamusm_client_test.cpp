/*
 * Tests the static helpers of the credit-query client. They build the DER identity from a customer
 * number, password and hash, and write it as header text. They also parse customer numbers and
 * turn server answers into messages, a refusal reason or a credit count. The identity is compared
 * with a value computed by separate tools, so any change to key derivation, encryption or DER
 * layout fails here. Answers are built with the DER writer, and the hostile-input cases fix how
 * server text is cleaned and bounded before display.
 */
#include "core/net/kamusm_client.h"

#include <gtest/gtest.h>

#include "core/crypto/digest.h"
#include "core/der/der_writer.h"

namespace korvessa::net {
namespace {

// 32 hex digits, so 16 octets; the tests pass it as the salt, which identity also uses as the IV.
constexpr const char* kSalt = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

// Computed apart from this code, with Python's hashlib.pbkdf2_hmac and the
// `cryptography` package, and again with `openssl kdf ... PBKDF2` piped into
// `openssl enc -aes-256-cbc`: customer 123456, password "Gizli şifre-1",
// salt and IV a0..af, the hash SHA-256("abc").
constexpr const char* kCiphertext =
    "ea99dee3cb4f02194d66236ae55876356736152981152517f231208c6d0b4c7f433e9252e7d8eef127919ae5dcdfad5c";

// Calling value() assumes the literal is valid hex, so a typo in a test constant fails at once
// instead of giving empty bytes.
Bytes hex(const std::string& text) { return fromHex(text).value(); }

// Lets test bodies describe a DER answer as a lambda writing into a der::Writer.
Bytes der(const der::Writer::Body& body) { return der::build(body); }

TEST(KamusmClient, Identity_MatchesIndependentComputation) {
    // The salt is passed explicitly, so the output is deterministic and can match the precomputed
    // ciphertext.
    const Bytes identity =
        KamusmClient::identity(123456, "Gizli şifre-1", crypto::sha256(asBytes("abc")), hex(kSalt));
    // The expected DER is spelled out piece by piece, with the salt appearing twice and the
    // ciphertext last.
    const std::string expected = std::string("305e") + "020301e240" + "0410" + kSalt + "020164" + "0410" + kSalt +
                                 "0430" + kCiphertext;
    EXPECT_EQ(toHex(identity), expected);
    // The header is that DER as one number: it starts with the SEQUENCE tag.
    EXPECT_EQ(KamusmClient::hexWithoutLeadingZeros(identity), expected);
}

TEST(KamusmClient, IdentityHeader_FreshSaltEveryTimeAndDigitsOnlyCustomer) {
    const Bytes hash = crypto::sha256(asBytes("abc"));
    // identityHeader draws a fresh salt on each call, so two headers for the same inputs must
    // differ.
    const std::string first = KamusmClient::identityHeader("123456", "pw", hash);
    const std::string second = KamusmClient::identityHeader("123456", "pw", hash);
    EXPECT_NE(first, second);
    // Salt and IV are one value: the 16 octets after "0410" appear twice.
    const std::string salt = first.substr(first.find("0410") + 4, 32);
    EXPECT_NE(first.find("020164" + std::string("0410") + salt), std::string::npos);
    // A customer text with a non-digit throws instead of being partly parsed.
    EXPECT_THROW(KamusmClient::identityHeader("12a", "pw", hash), std::invalid_argument);
    // A 15-octet salt, shorter than the 16 octets used above, is refused with an exception.
    EXPECT_THROW(KamusmClient::identity(1, "pw", hash, Bytes(15, 0)), std::invalid_argument);
}

TEST(KamusmClient, CustomerNumber) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Only plain decimal digits are accepted, with no spaces, signs or exponents; leading zeros
    // are allowed and dropped, and at most 18 digits pass.
    const Case cases[] = {
        {"123456", 123456},          {"007", 7},    {"", std::nullopt},   {" 12", std::nullopt},
        {"12 ", std::nullopt},       {"-1", std::nullopt}, {"1e3", std::nullopt},
        {"999999999999999999", 999999999999999999ull},  // 18 digits
        {"1000000000000000000", std::nullopt},          // 19: would not stay below 2^63 for long
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KamusmClient::customerNumber(c.text), c.value);
    }
}

TEST(KamusmClient, HexWithoutLeadingZeros) {
    // Leading zero nibbles are dropped as well as whole zero octets, so 00 0a 0b becomes "a0b".
    EXPECT_EQ(KamusmClient::hexWithoutLeadingZeros(hex("000a0b")), "a0b");
    EXPECT_EQ(KamusmClient::hexWithoutLeadingZeros(hex("3005")), "3005");
    // All-zero input keeps a single "0" instead of giving an empty string.
    EXPECT_EQ(KamusmClient::hexWithoutLeadingZeros(hex("0000")), "0");
}

TEST(KamusmClient, MessagesAndReason) {
    // The refusal mixes string types and nests one string in a second sequence. messagesOf must
    // collect text strings at any depth, trim them, and skip the octet string and the integer.
    const Bytes refusal = der([](der::Writer& w) {
        w.sequence([](der::Writer& s) {
            s.integer(std::uint64_t{2});
            s.sequence([](der::Writer& t) { t.utf8String("  User 4712 is not known "); });
            s.octetString(asBytes("not text"));
            s.printableString("Account could not be authenticated");
        });
    });
    EXPECT_EQ(KamusmClient::messagesOf(refusal),
              (std::vector<std::string>{"User 4712 is not known", "Account could not be authenticated"}));
    // reasonOf joins the collected messages with "; ".
    EXPECT_EQ(KamusmClient::reasonOf(refusal), "User 4712 is not known; Account could not be authenticated");

    // Whatever the body says reaches the screen as one bounded line of text.
    const std::string hostile = "<b>bad</b>\x1b[31m\n" + std::string(400, 'x');
    const Bytes loud = der([&](der::Writer& w) { w.sequence([&](der::Writer& s) { s.utf8String(hostile); }); });
    const std::string reason = KamusmClient::reasonOf(loud);
    // Escape and newline characters are removed. The 400 extra characters force a cut at
    // kMaxMessageChars, followed by a three-byte marker that ends the reason.
    EXPECT_EQ(reason.find('\x1b'), std::string::npos);
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_LE(reason.size(), KamusmClient::kMaxMessageChars + 3);
    EXPECT_EQ(reason.substr(reason.size() - 3), "\xE2\x80\xA6");

    // A body that is not DER, or an empty one, yields no messages instead of an error.
    EXPECT_TRUE(KamusmClient::messagesOf(asBytes("<html>no DER</html>")).empty());
    EXPECT_TRUE(KamusmClient::messagesOf({}).empty());
}

TEST(KamusmClient, CreditAnswers) {
    const auto derText = [](const char* text) {
        return der([&](der::Writer& w) { w.sequence([&](der::Writer& s) { s.utf8String(text); }); });
    };
    struct Case {
        const char* what;
        long status;
        Bytes body;
        std::optional<std::uint64_t> count;
        std::string message;
    };
    // Each case gives a status and body; a count means success is expected, otherwise the whole
    // failure text is compared.
    const Case cases[] = {
        {"count in a DER string", 200, derText("847"), 847, ""},
        {"count as plain text", 200, toBytes(" 12\r\n"), 12, ""},
        // The refusal holds digits too; they are not the count.
        {"unknown customer", 200, derText("User 4712 is not known"), std::nullopt,
         "Credit query failed: User 4712 is not known"},
        {"empty answer", 200, {}, std::nullopt, "Credit query failed: the answer is empty"},
        {"HTTP error", 503, toBytes("busy"), std::nullopt, "Credit query failed: HTTP 503: busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // _creditsOf takes the status and body directly, so answers can be checked without a
        // network call.
        const auto result = KamusmClient::_creditsOf(c.status, c.body);
        if (c.count) {
            // If a count was expected but parsing failed, the streamed message shows the failure
            // reason.
            ASSERT_TRUE(result.isSuccess()) << result.exception().message();
            EXPECT_EQ(result.value(), *c.count);
        } else {
            ASSERT_TRUE(result.isFailure());
            EXPECT_EQ(result.exception().message(), c.message);
        }
    }
}

}  // namespace
}  // namespace korvessa::net
