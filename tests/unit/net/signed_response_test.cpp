/*
 * Tests the response layer's canonical JSON and the HMAC computed over it. Each canonical case
 * runs through both the sorted and the insertion-ordered JSON types, to show the output does not
 * depend on how members were stored. The rules pinned here are key order by UTF-16 code units,
 * minimal string escaping, numbers written from their decoded value, and refusal of values with no
 * JSON form. Known HMAC answers from an outside tool then fix the whole pipeline, and verify is
 * checked against each kind of alteration.
 */
#include "core/net/signed_response.h"

#include <gtest/gtest.h>

#include <cmath>

#include "build_config.h"

namespace korvessa::net {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The key of the known answers below (computed with `openssl dgst -sha256 -hmac KEY`
// over the canonical text): its 64 characters are the key, not 32 decoded octets.
constexpr const char* kKey = "3f9a1c7e5b2d8046a1e9c3b7d5f20486e1a3c5b7d9f0214365879abcdef01234";

// Pairs an input JSON text with the exact expected canonical text; the HMAC test reuses the second
// field for the expected hex digest.
struct CanonicalCase {
    const char* input;  // JSON text
    const char* canonical;
};

// canonicalJson must give the same text for the json and ordered_json versions of each input.
void expectCanonical(const CanonicalCase* begin, const CanonicalCase* end) {
    for (const auto* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->input);
        EXPECT_EQ(SignedResponse::canonicalJson(json::parse(c->input)), c->canonical);
        EXPECT_EQ(SignedResponse::canonicalJson(ordered_json::parse(c->input)), c->canonical);
    }
}

TEST(SignedResponse, CanonicalJson_Structure) {
    // Objects are sorted at every depth while arrays keep their order, white space is dropped, and
    // a scalar at the top is written as it stands.
    const CanonicalCase cases[] = {
        {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
        {R"({"z":{"y":2,"x":[{"d":1,"c":2},[3,{"f":null,"e":false}]]},"a":{}})",
         R"({"a":{},"z":{"x":[{"c":2,"d":1},[3,{"e":false,"f":null}]],"y":2}})"},
        {"{ \"a\" : [ 1 , 2 ] ,\n\t\"b\" : { } }", R"({"a":[1,2],"b":{}})"},
        {R"([3,1,2])", R"([3,1,2])"},
        {"true", "true"},
        {"null", "null"},
        {R"("text")", R"("text")"},
    };
    expectCanonical(std::begin(cases), std::end(cases));
}

TEST(SignedResponse, CanonicalJson_KeysSortedByUtf16CodeUnits) {
    // UTF-8 byte order would put U+FF61 before U+1F600; UTF-16 puts the
    // surrogate pair (0xD83D...) first.
    const CanonicalCase cases[] = {
        {R"({"b":0,"a":0,"B":0,"aa":0,"":0,"\uff61":0,"\ud83d\ude00":0,"\u00e9":0})",
         "{\"\":0,\"B\":0,\"a\":0,\"aa\":0,\"b\":0,\"\xC3\xA9\":0,\"\xF0\x9F\x98\x80\":0,\"\xEF\xBD\xA1\":0}"},
        {R"({"a\"":2,"a\nb":1})", R"({"a\nb":1,"a\"":2})"},  // LF (0x0A) before the quote (0x22)
    };
    expectCanonical(std::begin(cases), std::end(cases));
}

TEST(SignedResponse, CanonicalJson_StringEscapes) {
    const CanonicalCase cases[] = {
        {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
        {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {R"("\u0000\u0001\u001F\u007F")", "\"\\u0000\\u0001\\u001f\x7F\""},
        // Non-ASCII, U+2028 included, is written as it stands.
        {R"("\u00e7\u011f \u2028 \ud83d\ude00")", "\"\xC3\xA7\xC4\x9F \xE2\x80\xA8 \xF0\x9F\x98\x80\""},
        {R"("<\/script>&'")", R"("</script>&'")"},
    };
    expectCanonical(std::begin(cases), std::end(cases));
}

TEST(SignedResponse, CanonicalJson_NumbersAsDecoded) {
    // Integers stay integers, and floating-point values always show a fraction or exponent, with
    // digits that read back to the same double, as 0.1 and 0.30000000000000004 show. Plain
    // decimals run from 1e-6 to just below 1e21, the exponent form is used outside that range, and
    // -0.0 keeps its sign.
    const CanonicalCase cases[] = {
        {"[1,-7,0]", "[1,-7,0]"},
        {"[2.50,3.0,0.1,123.456,0.30000000000000004]", "[2.5,3.0,0.1,123.456,0.30000000000000004]"},
        {"[1E2,0.1e1,-2.0]", "[100.0,1.0,-2.0]"},
        {"[1e20,1e21,1.7976931348623157e308]", "[100000000000000000000.0,1e+21,1.7976931348623157e+308]"},
        {"[0.000001,1.25e-6,1e-7,1.5e-7,5e-324]", "[0.000001,0.00000125,1e-7,1.5e-7,5e-324]"},
        {"[-0.0]", "[-0.0]"},
        {"[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]"},
        // Past the signed 64-bit range a decoder holds a double.
        {"[9223372036854775808,123456789012345678901234567890]",
         "[9223372036854776000.0,1.2345678901234568e+29]"},
    };
    expectCanonical(std::begin(cases), std::end(cases));
}

TEST(SignedResponse, CanonicalJson_ValuesWithoutJsonFormThrow) {
    // NaN and infinity have no JSON literal, so canonicalJson throws instead of writing
    // unparseable text.
    EXPECT_THROW(SignedResponse::canonicalJson(json{{"x", std::nan("")}}), std::invalid_argument);
    EXPECT_THROW(SignedResponse::canonicalJson(json(INFINITY)), std::invalid_argument);
    // Binary values of the nlohmann type have no JSON text either and throw the same way.
    EXPECT_THROW(SignedResponse::canonicalJson(json::binary({1, 2})), std::invalid_argument);
    // Nesting five levels beyond kMaxDepth must throw, so documents deeper than the limit are
    // refused.
    const std::string deep = std::string(SignedResponse::kMaxDepth + 5, '[') + std::string(SignedResponse::kMaxDepth + 5, ']');
    EXPECT_THROW(SignedResponse::canonicalJson(json::parse(deep)), std::invalid_argument);
}

TEST(SignedResponse, HmacOf_KnownAnswers) {
    const CanonicalCase cases[] = {
        {R"({"version":"1.2.0","ratio":2.50,"count":1,"certificates":[{"sha256":"ab","name":"Kök Sertifika"}]})",
         "48449cb431a6ecaa59a3d93dd04f730719e64defd384d61017b03f0ddba20deb"},
        {R"({"b":1,"a":[true,null,"x"]})", "d01e8a777f37b8cdf7052bb34bab4a0964c84a7c043b01d6d30d38180739147f"},
        {"{}", "8b9e07097e8954c1ef2264bd1095cf19f642fb3bd97550642b895844b67f6e93"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Both JSON types must give the same lower-case hex digest, which matches the outside tool
        // only if the canonical text matches too.
        EXPECT_EQ(SignedResponse::hmacOf(json::parse(c.input), kKey), c.canonical);
        EXPECT_EQ(SignedResponse::hmacOf(ordered_json::parse(c.input), kKey), c.canonical);
    }
    // Without a key argument the build's response key is used.
    const auto doc = json::parse(cases[1].input);
    EXPECT_EQ(SignedResponse::hmacOf(doc), SignedResponse::hmacOf(doc, build::kResponseHmacKey));
}

TEST(SignedResponse, Verify_SignedDocumentAndItsAlterations) {
    // Signed by an independent HMAC (see HmacOf_KnownAnswers); the signature
    // member may sit anywhere.
    const std::string signedDoc =
        R"({"version":"1.2.0","signature":"48449cb431a6ecaa59a3d93dd04f730719e64defd384d61017b03f0ddba20deb",)"
        R"("ratio":2.50,"count":1,"certificates":[{"sha256":"ab","name":"Kök Sertifika"}]})";
    struct Case {
        const char* what;
        std::function<void(ordered_json&)> change;
        bool valid;
    };
    // Signatures are compared as exact lower-case text, so the upper-case form of the right digest
    // fails. Reordering members passes because the canonical form sorts them, while 1 becoming 1.0
    // fails because its canonical text changes.
    const Case cases[] = {
        {"as signed", [](ordered_json&) {}, true},
        {"upper-case signature",
         [](ordered_json& d) { d["signature"] = "48449CB431A6ECAA59A3D93DD04F730719E64DEFD384D61017B03F0DDBA20DEB"; },
         false},
        {"no signature", [](ordered_json& d) { d.erase("signature"); }, false},
        {"signature cut short", [](ordered_json& d) { d["signature"] = "48449cb4"; }, false},
        {"member changed", [](ordered_json& d) { d["ratio"] = 2.6; }, false},
        {"integer became floating point", [](ordered_json& d) { d["count"] = 1.0; }, false},
        {"nested member changed", [](ordered_json& d) { d["certificates"][0]["sha256"] = "ac"; }, false},
        {"member added", [](ordered_json& d) { d["extra"] = nullptr; }, false},
        {"members reordered", [](ordered_json& d) {
             const auto v = d["version"];
             d.erase("version");
             d["version"] = v;
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh parse, so alterations do not pile up across cases.
        ordered_json doc = ordered_json::parse(signedDoc);
        c.change(doc);
        EXPECT_EQ(SignedResponse::verify(doc, kKey), c.valid);
        // Dumping and reparsing as the sorted type must give the same verdict, whichever JSON type
        // held the document.
        EXPECT_EQ(SignedResponse::verify(json::parse(doc.dump()), kKey), c.valid);
    }
}

TEST(SignedResponse, Verify_BuildKeyAndMalformedSignature) {
    json doc = {{"files", {"a", "b"}}, {"n", 3}};
    // The HMAC is computed before the signature member is added, so verify must leave that member
    // out when it recomputes.
    doc["signature"] = SignedResponse::hmacOf(doc);
    EXPECT_TRUE(SignedResponse::verify(doc));
    // One extra character in the key changes the digest, so verify returns false.
    EXPECT_FALSE(SignedResponse::verify(doc, kKey + std::string("0")));

    doc["signature"] = 42;
    // A signature member that is not a string throws, unlike a wrong string, which only makes
    // verify return false.
    EXPECT_THROW((void)SignedResponse::verify(doc), std::invalid_argument);
    // A document that is not an object is refused with false instead of an exception.
    EXPECT_FALSE(SignedResponse::verify(json::array({1, 2})));
}

}  // namespace
}  // namespace korvessa::net
