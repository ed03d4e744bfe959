/*
 * Tests TimestampVerifier against tokens built by the test timestamp authorities from
 * support/timestamp_forge.h. Two authorities are created once for the suite and shared by every
 * test. The helper check parses the given anchor certificates into the trusted list and hands the
 * verifier a callback that hashes the signed data with whichever algorithm the token asks for. A
 * valid token must report its time and authority name, and each broken or untrusted token must
 * give the expected outcome and a message containing the expected phrase.
 */
#include "core/cms/timestamp_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/crypto/digest.h"
#include "core/pki/x509_parser.h"
#include "support/timestamp_forge.h"

namespace korvessa::crypto {
namespace {

using Outcome = TimestampCheck::Outcome;

// True when any text contains part as a substring, so the cases can match a phrase without the
// full message; an empty list gives false.
bool mentions(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

class TimestampVerifierTest : public ::testing::Test {
protected:
    // The second authority is made with an empty argument, and the cases expect its certificate to
    // lack the timeStamping extended key usage.
    static void SetUpTestSuite() {
        s_tsa = new test::TestTsa(test::TestTsa::make());
        s_noPurpose = new test::TestTsa(test::TestTsa::make(""));
    }
    static void TearDownTestSuite() {
        delete s_tsa;
        delete s_noPurpose;
    }

    // The hash callback captures data by reference, so it is only valid during this call to
    // verify.
    static TimestampCheck check(const Bytes& token, const Bytes& data, const std::vector<Bytes>& anchors) {
        std::vector<CertificateInfo> trusted;
        for (const auto& a : anchors) trusted.push_back(X509Parser::parse(a, "trusted-store", {}));
        return TimestampVerifier::verify(token, [&](HashAlgorithm h) { return computeHash(data, h); }, trusted);
    }

    static test::TestTsa* s_tsa;
    static test::TestTsa* s_noPurpose;
};
// Null until SetUpTestSuite runs, and deleted in TearDownTestSuite; every test in the suite reads
// them in between.
test::TestTsa* TimestampVerifierTest::s_tsa = nullptr;
test::TestTsa* TimestampVerifierTest::s_noPurpose = nullptr;

TEST_F(TimestampVerifierTest, ValidTokenGivesItsTimeAndAuthority) {
    const Bytes signature = toBytes("the signature value");
    const DateTime at = now() - std::chrono::hours(2);
    const Bytes token = test::makeTimestampToken(*s_tsa, sha256(signature), at);
    const TimestampCheck c = check(token, signature, {s_tsa->root});
    EXPECT_EQ(c.outcome, Outcome::valid) << (c.errors.empty() ? "" : c.errors.front());
    ASSERT_TRUE(c.genTime);
    // Compared at whole-second precision, because the time read back from the token need not keep
    // the fraction of a second that now() had.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*c.genTime), std::chrono::floor<std::chrono::seconds>(at));
    EXPECT_EQ(c.authority, "Korvessa Test TSA");
}

TEST_F(TimestampVerifierTest, BrokenOrUntrustedTokens) {
    const Bytes signature = toBytes("the signature value");
    const Bytes good = test::makeTimestampToken(*s_tsa, sha256(signature), now() - std::chrono::hours(1));
    Bytes tampered = good;
    tampered[tampered.size() - 5] ^= 0x01;  // inside the SignerInfo's signature value
    // Each case names its token, its anchors, the expected outcome and a phrase expected in the
    // messages.
    const struct {
        const char* name;
        Bytes token;
        std::vector<Bytes> anchors;
        Outcome outcome;
        const char* text;
    } cases[] = {
        {"imprint over other data", test::makeTimestampToken(*s_tsa, sha256(toBytes("other")), now()),
         {s_tsa->root}, Outcome::invalid, "message imprint does not match"},
        {"authority not trusted", good, {}, Outcome::untrusted, "does not anchor to a trusted CA"},
        {"certificate without the timeStamping purpose",
         test::makeTimestampToken(*s_noPurpose, sha256(signature), now()), {s_noPurpose->root}, Outcome::invalid,
         "lacks the timeStamping extended key usage"},
        {"time before the authority's certificate",
         test::makeTimestampToken(*s_tsa, sha256(signature), now() - std::chrono::hours(24 * 45)), {s_tsa->root},
         Outcome::invalid, "outside its authority's certificate validity"},
        {"signature of the token altered", tampered, {s_tsa->root}, Outcome::invalid, "signature does not verify"},
        {"not a token at all", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, {s_tsa->root}, Outcome::invalid,
         "cannot be read"},
    };
    // An untrusted token is reported through warnings, every other failure through errors, so the
    // phrase is looked for in the matching list. On failure the first error, or else the first
    // warning, is printed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimestampCheck got = check(c.token, signature, c.anchors);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_TRUE(mentions(c.outcome == Outcome::untrusted ? got.warnings : got.errors, c.text))
            << (got.errors.empty() ? (got.warnings.empty() ? "" : got.warnings.front()) : got.errors.front());
    }
}

}  // namespace
}  // namespace korvessa::crypto
