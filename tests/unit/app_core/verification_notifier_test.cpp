/*
 * Tests VerificationNotifier: how the chosen files decide the signature format, that a verdict for
 * an outdated choice or an older verify never shows, and what a verify sends and logs. The
 * scripted verifier can hold the request for one path (holdPath) on its gate, so a test can change
 * the choice or start a second verify while the first is pending. Results are awaited with
 * spinUntil, and test::settle gives late verdicts time to arrive.
 */
#include <gtest/gtest.h>

#include "app/verification_notifier.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using test::spinUntil;

// Each case applies its file choices in order and then checks the resulting signatureType.
TEST(VerificationNotifier, Format_FollowsTheSignatureFileFirst) {
    struct Case {
        const char* what;
        // Any kind other than 's' calls setOriginalFile.
        std::vector<std::pair<char, std::string>> choices;  // 's'ignature or 'o'riginal
        SignatureType expected;
    };
    const Case cases[] = {
        {"detached signature, then its PDF", {{'s', "doc.pdf.p7s"}, {'o', "doc.pdf"}}, SignatureType::cades},
        {"PDF, then its detached signature", {{'o', "doc.pdf"}, {'s', "doc.pdf.p7s"}}, SignatureType::cades},
        {"a signed PDF alone", {{'o', "Report.PDF"}}, SignatureType::pades},
        {"a signed XML alone", {{'o', "data.Xml"}}, SignatureType::xades},
        {"upper-case .P7S", {{'s', "X.P7S"}}, SignatureType::cades},
        {".sig", {{'s', "x.sig"}}, SignatureType::cades},
        {"signature file tells nothing: the original decides", {{'s', "x.bin"}, {'o', "doc.pdf"}}, SignatureType::pades},
        {".txt keeps the format", {{'o', "doc.pdf"}, {'o', "notes.txt"}}, SignatureType::pades},
    };
    // Each case gets its own context and notifier, so no choice carries over from one case to the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedContext s;
        VerificationNotifier n(s.context());
        for (const auto& [kind, path] : c.choices) {
            if (kind == 's')
                n.setSignatureFile(path);
            else
                n.setOriginalFile(path);
        }
        EXPECT_EQ(n.state().signatureType, c.expected);
    }
}

TEST(VerificationNotifier, Verify_AnOldVerdictNeverReplacesTheNewest) {
    test::ScriptedContext s;
    // Only the request for slow.pdf waits at the closed gate; others complete at once.
    s.verifier->holdPath = "/docs/slow.pdf";
    s.verifier->gate.close();
    VerificationNotifier n(s.context());
    n.setOriginalFile("/docs/slow.pdf");
    n.verify();
    ASSERT_TRUE(spinUntil([&] { return s.verifier->gate.waiting() == 1; }));
    // The user picks another file and verifies it; it finishes first.
    n.setOriginalFile("/docs/fast.pdf");
    n.verify();
    // The scripted verifier echoes the verified path as the message, so the message shows which
    // request won.
    ASSERT_TRUE(spinUntil([&] { return n.state().result.has_value(); }));
    EXPECT_EQ(n.state().result->message, "/docs/fast.pdf");
    s.verifier->gate.open();
    // Waits until both requests have reached the verifier and then settles, so the slow verdict
    // has had its chance to replace the fast one.
    ASSERT_TRUE(spinUntil([&] { return s.verifier->requests.size() == 2; }));
    test::settle();
    EXPECT_EQ(n.state().result->message, "/docs/fast.pdf");
    EXPECT_FALSE(n.state().isLoading);
}

TEST(VerificationNotifier, Verify_AVerdictForFilesNoLongerChosenIsNotShown) {
    test::ScriptedContext s;
    s.verifier->holdPath = "/docs/a.pdf";
    s.verifier->gate.close();
    VerificationNotifier n(s.context());
    n.setOriginalFile("/docs/a.pdf");
    n.verify();
    ASSERT_TRUE(spinUntil([&] { return s.verifier->gate.waiting() == 1; }));
    // Choosing a signature file while the request runs makes its files no longer the chosen ones,
    // so its verdict shows neither as a result nor as an error.
    n.setSignatureFile("/docs/a.pdf.p7s");
    s.verifier->gate.open();
    ASSERT_TRUE(spinUntil([&] { return !n.state().isLoading; }));
    EXPECT_FALSE(n.state().result);
    EXPECT_FALSE(n.state().error);
}

TEST(VerificationNotifier, Verify_TheRequestAndTheLog) {
    test::ScriptedContext s;
    // An indeterminate status is used so the test can check that it is logged at warning level.
    s.verifier->status = VerificationStatus::indeterminate;
    VerificationNotifier n(s.context());
    // With no file chosen, the error is set straight away, so no wait is needed.
    n.verify();
    EXPECT_EQ(n.state().error, "No file selected");
    EXPECT_EQ(s.levelOf("Verify attempted with no file selected"), LogLevel::warning);

    // Only the detached signature chosen: it is the file verified.
    n.setSignatureFile("/docs/a.p7s");
    // Only a .p7s is chosen, so it fills both filePath and signatureFilePath, and its extension
    // gives cades, marked as given.
    n.verify();
    ASSERT_TRUE(spinUntil([&] { return n.state().result.has_value(); }));
    ASSERT_EQ(s.verifier->requests.size(), 1u);
    EXPECT_EQ(s.verifier->requests[0].filePath, "/docs/a.p7s");
    EXPECT_EQ(s.verifier->requests[0].signatureFilePath, "/docs/a.p7s");
    EXPECT_EQ(s.verifier->requests[0].signatureType, SignatureType::cades);
    EXPECT_TRUE(s.verifier->requests[0].signatureTypeGiven);
    EXPECT_EQ(s.levelOf("Verification result: indeterminate"), LogLevel::warning);
}

}  // namespace
}  // namespace korvessa
