/*
 * Checks the enum helpers of the domain header. It covers the index mapping behind stored
 * settings, the short codes and descriptions of signature levels and types, and the names and
 * object identifiers of hash algorithms. It also covers log-level labels and parsing. Each test
 * calls free functions directly, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "core/domain/enums.h"

namespace korvessa {
namespace {

TEST(Enums, StoredIndexesKeepTheirFixedOrder) {
    // Settings store these indexes; reordering a value would reinterpret
    // every saved file.
    EXPECT_EQ(fromIndex<SignatureLevel>(7), SignatureLevel::baseline_lta_tsa);
    EXPECT_EQ(fromIndex<SignatureLevel>(4), SignatureLevel::extended_c);
    // Index 7 is the last signature level here, so 8 lies beyond the range and fromIndex rejects
    // it with nullopt instead of wrapping or clamping.
    EXPECT_EQ(fromIndex<SignatureLevel>(8), std::nullopt);
    EXPECT_EQ(fromIndex<SignatureType>(0), SignatureType::pades);
    EXPECT_EQ(fromIndex<SignatureType>(2), SignatureType::cades);
    // Negative indexes are rejected too, so both ends of the range are checked.
    EXPECT_EQ(fromIndex<HashAlgorithm>(-1), std::nullopt);
    EXPECT_EQ(fromIndex<ProviderType>(1), ProviderType::native);
    EXPECT_EQ(indexOf(LogLevel::error), 3);
}

TEST(Enums, LevelCodesAndDescriptions) {
    const struct {
        SignatureLevel level;
        const char* code;
        const char* description;
    } cases[] = {
        {SignatureLevel::baseline_b, "B", "Basic"},
        {SignatureLevel::baseline_t, "T", "With Timestamp"},
        {SignatureLevel::baseline_lt, "LT", "Long Term"},
        {SignatureLevel::baseline_lta, "LTA", "Long Term with Archive"},
        {SignatureLevel::extended_c, "C", "Complete (CRL/OCSP refs)"},
        {SignatureLevel::extended_x, "X", "Timestamped References"},
        {SignatureLevel::extended_xl, "XL", "Extended Long Form"},
        {SignatureLevel::baseline_lta_tsa, "LTATSA", "Long Term Archive + TSA"},
    };
    for (const auto& c : cases) {
        // The loop reports every case at the same line, so the trace labels a failure with that
        // case's code.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(code(c.level), c.code);
        EXPECT_EQ(description(c.level), c.description);
    }
    // toString gives the qualified enumerator name, which differs from both the short code and the
    // description.
    EXPECT_EQ(toString(SignatureLevel::baseline_t), "SignatureLevel.baseline_t");
}

TEST(Enums, TypesHashesAndLogLevels) {
    EXPECT_EQ(code(SignatureType::pades), "PAdES");
    EXPECT_EQ(description(SignatureType::xades), "XML Advanced Electronic Signature");
    EXPECT_EQ(code(SignatureType::cades), "CAdES");
    EXPECT_EQ(algorithmName(HashAlgorithm::sha384), "SHA-384");
    EXPECT_EQ(oid(HashAlgorithm::sha256), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(oid(HashAlgorithm::sha512), "2.16.840.1.101.3.4.2.3");
    EXPECT_EQ(label(LogLevel::warning), "WARNING");
    EXPECT_EQ(logLevelFromName("error"), LogLevel::error);
    EXPECT_EQ(logLevelFromName("fatal"), std::nullopt);
    // Name matching is case-sensitive: the upper-case text that label produces does not parse
    // back.
    EXPECT_EQ(logLevelFromName("WARNING"), std::nullopt);
}

}  // namespace
}  // namespace korvessa
