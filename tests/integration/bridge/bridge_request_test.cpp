/*
 * Table-driven checks of the bridge's request parsing and its origin allow-list. Each case lists
 * an input and the value it must map to, and SCOPED_TRACE names the failing input. Unknown or
 * malformed input must fall back to a default or throw BadRequest, and a parse error must not echo
 * the body.
 */
#include <gtest/gtest.h>

#include "core/browser/bridge_request.h"
#include "core/browser/origin_policy.h"

namespace korvessa {
namespace {

TEST(BridgeRequest, LevelFromProfile) {
    const struct {
        const char* profile;
        SignatureLevel level;
    } cases[] = {
        {"PAdES-BASELINE-LTA", SignatureLevel::baseline_lta}, {"B-T", SignatureLevel::baseline_t},
        {"t", SignatureLevel::baseline_t},                    {"ES-XL", SignatureLevel::extended_xl},
        {"CADES-C", SignatureLevel::extended_c},              {"BASELINE-LT", SignatureLevel::baseline_lt},
        {"", SignatureLevel::baseline_b},                     {"x", SignatureLevel::extended_x},
        {"ltatsa", SignatureLevel::baseline_lta_tsa},         {"BES_T", SignatureLevel::baseline_t},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        // The cases expect matching to ignore case ("t") and to accept prefixed forms such as
        // "PAdES-", "CADES-" and "BES_". An empty profile maps to baseline_b.
        EXPECT_EQ(BridgeRequest::signatureLevelFromString(c.profile), c.level);
    }
}

TEST(BridgeRequest, TypeAndExtension) {
    EXPECT_EQ(BridgeRequest::signatureTypeFromInt(0), SignatureType::cades);
    EXPECT_EQ(BridgeRequest::signatureTypeFromInt(1), SignatureType::pades);
    EXPECT_EQ(BridgeRequest::signatureTypeFromInt(2), SignatureType::xades);
    // Only 0, 1 and 2 choose a type; any other value, including 7 and -1, falls back to pades.
    EXPECT_EQ(BridgeRequest::signatureTypeFromInt(7), SignatureType::pades);
    EXPECT_EQ(BridgeRequest::signatureTypeFromInt(-1), SignatureType::pades);
    const struct {
        SignatureType type;
        const char* fileName;
        const char* ext;
    } cases[] = {
        {SignatureType::cades, "Contract.PDF", ".pdf"},  {SignatureType::pades, "document", ".pdf"},
        {SignatureType::xades, ".profile", ".xml"},      {SignatureType::cades, "a/b.c/noext", ".dat"},
        {SignatureType::cades, "x.tar.gz", ".gz"},       {SignatureType::cades, "x.abcdefghijk", ".dat"},
        {SignatureType::pades, "x.p-f", ".pdf"},         {SignatureType::cades, "x.", ".dat"},
        {SignatureType::cades, "..\\..\\evil.sh", ".sh"}, {SignatureType::xades, "r.pdf/..", ".xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        // pades always gives ".pdf" and xades ".xml". cades takes the lowercased part after the
        // last dot of the last path part, so "x.tar.gz" gives ".gz" and "..\\..\\evil.sh" gives
        // ".sh". It falls back to ".dat" when there is no dot, when nothing follows the dot, or
        // when the part is too long, as with the eleven letters of "abcdefghijk".
        EXPECT_EQ(BridgeRequest::extensionForType(c.type, c.fileName), c.ext);
    }
}

TEST(BridgeRequest, ParametersTruncateAndDefault) {
    const auto p = BridgeRequest::readSignParameters(
        nlohmann::json::parse(R"({"data":{"fileBase64":"aGk=","terminalIndex":2.9,"type":-1.5,"id":-7.2}})"));
    EXPECT_EQ(p.fileBase64, "aGk=");
    EXPECT_EQ(p.fileName, "document");
    // Fractional numbers are truncated toward zero: 2.9 becomes 2 and -7.2 becomes -7.
    EXPECT_EQ(p.terminalIndex, 2);
    // A type of -1.5 ends up as 1.
    EXPECT_EQ(p.type, 1);
    EXPECT_EQ(p.id, -7);
    EXPECT_EQ(p.digitKey, "");
    // A body with no data object and an id of 1e16 is rejected.
    EXPECT_THROW(BridgeRequest::readSignParameters(nlohmann::json::parse(R"({"id":1e16})")), BadRequest);
}

TEST(BridgeRequest, ParseErrorsNeverQuoteTheBody) {
    try {
        BridgeRequest::parseObject(R"({"pin": "SECRET1234" oops})");
        FAIL();
    } catch (const BadRequest& e) {
        // The message must not contain any part of the body, because a malformed body can carry a
        // PIN.
        EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos) << e.what();
    }
    // Brackets inside strings do not count towards the depth.
    EXPECT_NO_THROW(BridgeRequest::parseObject("{\"a\":\"" + std::string(100, '[') + "\"}"));
    // 65 nested opening braces are rejected as BadRequest.
    EXPECT_THROW(BridgeRequest::parseObject(std::string(65, '{')), BadRequest);
}

TEST(OriginPolicy, NormalisesExactOriginsOnly) {
    const struct {
        const char* text;
        std::optional<std::string> origin;
    } cases[] = {
        {"https://Imza.Example.gov.tr", "https://imza.example.gov.tr"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab", "moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab"},
        {"https://example.com/", std::nullopt},
        {"https://example.com/path", std::nullopt},
        {"https://user@example.com", std::nullopt},
        {"https://example.com:99999", std::nullopt},
        {"https://example.com:", std::nullopt},
        {"null", std::nullopt},
        {"example.com", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OriginPolicy::normalise(c.text), c.origin);
    }
    // Entries are split on commas and whitespace, and those that do not normalise come back in
    // input order.
    EXPECT_EQ(OriginPolicy::invalidEntries("https://a.example, nope https://b.example/x"),
              (std::vector<std::string>{"nope", "https://b.example/x"}));
}

}  // namespace
}  // namespace korvessa
