/*
 * Checks timestamp_consent. needsConsent tells whether a timestamp server address is plain HTTP to
 * a non-loopback host. A remembered-answers text, with one "allow" or "deny" line per address, is
 * read by answerFor and rewritten by withAnswer, and mayUseBasicAuth combines it with the address.
 */
#include "core/store/timestamp_consent.h"

#include <gtest/gtest.h>

namespace korvessa::timestamp_consent {
namespace {

// The scheme is matched case-insensitively, surrounding spaces are ignored, and the host is taken
// after any user part and before any port; only http to another host needs consent.
TEST(TimestampConsent_NeedsConsent, PlainHttpToAnotherHostOnly) {
    const struct {
        const char* url;
        bool needs;
    } cases[] = {
        {"http://zd.kamusm.gov.tr", true},
        {"HTTP://tsa.example.org/tsr", true},
        {"  http://tsa.example.org  ", true},
        {"http://user@tsa.example.org:8080/x", true},
        {"https://freetsa.org/tsr", false},
        {"http://127.0.0.1:8318/tsa", false},
        {"http://localhost/tsa", false},
        {"http://[::1]:80/", false},
        // A user part naming a loopback host does not make the host one.
        {"http://127.0.0.1@tsa.example.org/", true},
        {"", false},
        {"ftp://tsa.example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(needsConsent(c.url), c.needs);
    }
}

TEST(TimestampConsent_Answers, ReplacedPerServerAndKeptForOthers) {
    std::string answers;
    EXPECT_FALSE(answerFor(answers, "http://a.example").has_value());
    EXPECT_FALSE(mayUseBasicAuth("http://a.example", answers));
    answers = withAnswer(answers, "http://a.example", true);
    answers = withAnswer(answers, "http://b.example", false);
    EXPECT_EQ(answerFor(answers, "http://a.example"), true);
    EXPECT_EQ(answerFor(answers, "http://b.example"), false);
    EXPECT_TRUE(mayUseBasicAuth("http://a.example", answers));
    EXPECT_FALSE(mayUseBasicAuth("http://b.example", answers));
    // A prefix of a remembered address is another server.
    EXPECT_FALSE(answerFor(answers, "http://a.exampl").has_value());
    answers = withAnswer(answers, "http://a.example", false);
    EXPECT_EQ(answerFor(answers, "http://a.example"), false);
    EXPECT_EQ(answerFor(answers, "http://b.example"), false);
    // Replacing the answer for a drops its old line and appends the new one, so b's line now comes
    // first.
    EXPECT_EQ(answers, "deny http://b.example\ndeny http://a.example\n");
    // An https address needs no consent, so basic auth is allowed with no answer stored for it.
    EXPECT_TRUE(mayUseBasicAuth("https://c.example", answers));
}

}  // namespace
}  // namespace korvessa::timestamp_consent
