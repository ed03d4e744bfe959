/*
 * Checks SigningNotifier against the scripted providers: a signature runs on the context's runner,
 * and the test reads back the loading flag, progress steps, result, error and log entries after
 * spinning the event loop. The scripted signer succeeds only for the PIN "1234" and answers any
 * other PIN with "Incorrect PIN", so each test picks its outcome by the PIN it passes. Holding the
 * signer at its gate lets a test change the file, format or level, or reset, while a signature is
 * still in flight.
 */
#include <gtest/gtest.h>

#include "app/signing_notifier.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using test::certificate;
using test::spinUntil;

TEST(SigningNotifier, Sign_ResultShownForTheFileSigned) {
    test::ScriptedContext s;
    s.settings.padesProfile = PadesProfile::adbe;
    SigningNotifier n(s.context());
    std::vector<double> progress;
    QObject::connect(&n, &SigningNotifier::stateChanged, [&] { progress.push_back(n.state().progress); });
    n.setFile("/docs/a.pdf", "a.pdf");
    n.setSignatureType(SignatureType::pades);
    // Drops the values that setFile and setSignatureType emitted, so `progress` holds only the
    // signature's own steps: 0.1, 0.3, 0.9 and then 1.0.
    progress.clear();
    n.signDocument(certificate("slot-1", "01", "Ayse"), SecureBuffer("1234"), std::string("Approved"));
    EXPECT_TRUE(n.state().isLoading);
    // spinUntil gives false after 10 s; ASSERT then ends the test instead of reading the state of
    // a job that is still running.
    ASSERT_TRUE(spinUntil([&] { return !n.state().isLoading; }));
    ASSERT_TRUE(n.state().result);
    // The scripted signer appends ".p7s" to the input path, so "/docs/a.pdf" comes back as
    // "/docs/a.pdf.p7s".
    EXPECT_EQ(n.state().result->outputPath, "/docs/a.pdf.p7s");
    EXPECT_EQ(progress, (std::vector<double>{0.1, 0.3, 0.9, 1.0}));
    EXPECT_EQ(s.signer->pins, (std::vector<std::string>{"1234"}));
    // The adbe profile was put in `settings` before context() was built; the context's settings
    // lambda returns that copy when it is called.
    EXPECT_EQ(s.signer->requests.back().padesProfile, PadesProfile::adbe) << "the setting reaches the signer";
    EXPECT_EQ(s.logged("signing").back(), "Document signed successfully: a.pdf");

    // A new file clears the outcome.
    n.setFile("/docs/b.pdf", "b.pdf");
    EXPECT_FALSE(n.state().result);
}

// Each case holds a signature of a.pdf at the signer's gate, applies its change while the signer
// waits, then opens the gate. The test expects the late outcome to leave no result, no error and
// zero progress, for a success ("1234") and a failure ("0000") alike.
TEST(SigningNotifier, Sign_OutcomeForAFileNoLongerChosenIsNotShown) {
    struct Case {
        const char* what;
        std::string pin;
        std::function<void(SigningNotifier&)> change;
    };
    const Case cases[] = {
        {"another file, success", "1234", [](SigningNotifier& n) { n.setFile("/docs/b.pdf", "b.pdf"); }},
        {"another file, failure", "0000", [](SigningNotifier& n) { n.setFile("/docs/b.pdf", "b.pdf"); }},
        {"another format", "1234", [](SigningNotifier& n) { n.setSignatureType(SignatureType::cades); }},
        {"another level", "1234", [](SigningNotifier& n) { n.setSignatureLevel(SignatureLevel::baseline_t); }},
        {"reset", "1234", [](SigningNotifier& n) { n.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context per case, so gates, recorded PINs and log entries from the previous case
        // do not carry over.
        test::ScriptedContext s;
        s.signer->holdPath = "/docs/a.pdf";
        s.signer->gate.close();
        SigningNotifier n(s.context());
        n.setFile("/docs/a.pdf", "a.pdf");
        n.setSignatureType(SignatureType::pades);
        n.signDocument(certificate("slot-1", "01", "Ayse"), SecureBuffer(c.pin), std::nullopt);
        // One waiter proves sign() has entered the gate, so the change below truly lands during
        // the signature.
        ASSERT_TRUE(spinUntil([&] { return s.signer->gate.waiting() == 1; }));
        c.change(n);
        s.signer->gate.open();
        // The PIN is recorded only after the gate opens, so one entry means sign() has returned;
        // settle() then lets its queued result be delivered.
        ASSERT_TRUE(spinUntil([&] { return s.signer->pins.size() == 1; }));
        test::settle();
        EXPECT_FALSE(n.state().isLoading);
        EXPECT_FALSE(n.state().result);
        EXPECT_FALSE(n.state().error);
        EXPECT_EQ(n.state().progress, 0.0);
        // The log keeps what happened to a.pdf.
        EXPECT_EQ(s.logged("signing").size(), 2u);
    }
}

// No setFile call: the test expects the refusal at once, with no wait for the event loop.
TEST(SigningNotifier, Sign_WithoutAFileIsRefused) {
    test::ScriptedContext s;
    SigningNotifier n(s.context());
    n.signDocument(certificate("slot-1", "01", "Ayse"), SecureBuffer("1234"), std::nullopt);
    EXPECT_EQ(n.state().error, "No file selected");
    EXPECT_FALSE(n.state().isLoading);
    EXPECT_EQ(n.state().progress, 0.0);
    EXPECT_EQ(s.levelOf("Sign attempted with no file selected"), LogLevel::warning);
    // Gives any queued job time to reach the signer, so an empty PIN list shows that no signature
    // was asked for.
    test::settle();
    EXPECT_TRUE(s.signer->pins.empty());
}

// "0000" fails the scripted PIN check; the provider's "Incorrect PIN" becomes the shown error and
// progress drops back to zero.
TEST(SigningNotifier, Sign_FailureShowsTheMessage) {
    test::ScriptedContext s;
    SigningNotifier n(s.context());
    n.setFile("/docs/a.txt", "a.txt");
    n.signDocument(certificate("slot-1", "01", "Ayse"), SecureBuffer("0000"), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !n.state().isLoading; }));
    EXPECT_EQ(n.state().error, "Incorrect PIN");
    EXPECT_EQ(n.state().progress, 0.0);
    EXPECT_EQ(s.levelOf("Signing failed: a.txt"), LogLevel::error);
}

}  // namespace
}  // namespace korvessa
