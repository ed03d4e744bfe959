/*
 * Tests CertificateNotifier against scripted token and certificate providers, using two cards
 * whose certificates share the id "01". SetUp loads the token list. Each test then drives
 * certificate reads with load and card changes with poll, which runs the token watcher only until
 * the scripted provider has enumerated once more. Selection, the certificate list and the loading
 * state are checked after reads that overlap, reads that race with a card swap, and a read that
 * finds nothing.
 */
#include <gtest/gtest.h>

#include "app/certificate_notifier.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using test::certificate;
using test::spinUntil;
using test::token;

// Two cards whose certificates share the id "01", as cards of one issuer do.
struct TwoCards : ::testing::Test {
    void SetUp() override {
        s.tokens->set({token("slot-1", "A", 0), token("slot-2", "B", 1)});
        s.certificates->byToken["slot-1"] = {certificate("slot-1", "01", "Ayse")};
        s.certificates->byToken["slot-2"] = {certificate("slot-2", "01", "Burak")};
        bool done = false;
        tokens.loadTokens(false, [&] { done = true; });
        // spinUntil keeps waiting until the completion callback has set `done`, so the tokens are
        // known before any test begins.
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    void load(const std::string& tokenId) {
        bool done = false;
        certs.loadCertificates(tokenId, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    // The watch sees `cards` at its next poll.
    void poll(std::vector<TokenInfo> cards) {
        s.tokens->set(std::move(cards));
        // The count taken before the watch starts makes the wait end only after a poll that saw
        // the new cards, not an earlier one.
        const int before = s.tokens->enumerations;
        tokens.startWatcher();
        ASSERT_TRUE(spinUntil([&] { return s.tokens->enumerations > before; }));
        // Gives the notifiers time to react to that enumeration before the watcher stops.
        test::settle();
        tokens.stopWatcher();
    }

    test::ScriptedContext s;
    TokenNotifier tokens{s.context()};
    // Declared after `tokens`, so `tokens` is already constructed when `certs` receives its
    // address.
    CertificateNotifier certs{s.context(), &tokens};
};

TEST_F(TwoCards, Selection_IsByTokenAndCertificateId) {
    load("slot-1");
    certs.selectCertificate(certs.state().certificates[0]);
    load("slot-2");
    const CertificateInfo& other = certs.state().certificates[0];
    EXPECT_EQ(other.subjectCN(), "Burak");
    // Same id "01", other card: not the selected certificate.
    EXPECT_FALSE(certs.state().isSelected(other));
    ASSERT_TRUE(certs.state().selectedCertificate);
    EXPECT_EQ(certs.state().selectedCertificate->subjectCN(), "Ayse");
    // A certificate with another subject name still counts as selected, so selection compares only
    // the token and certificate ids.
    EXPECT_TRUE(certs.state().isSelected(certificate("slot-1", "01", "anything")));
}

TEST_F(TwoCards, Selection_ClearedWhenItsCardGoesOrIsSwapped) {
    struct Case {
        const char* what;
        std::vector<TokenInfo> cards;
        bool selectionKept;
        bool listKept;
    };
    // selectionKept and listKept are the expected results after the watch sees `cards`. Each case
    // starts again with both cards present and the first slot loaded and selected.
    const Case cases[] = {
        {"the other card goes", {token("slot-1", "A", 0)}, true, true},
        {"its card goes", {token("slot-2", "B", 1)}, false, false},
        {"another card sits in its slot", {token("slot-1", "Z", 0), token("slot-2", "B", 1)}, false, false},
        {"every card goes", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        poll({token("slot-1", "A", 0), token("slot-2", "B", 1)});
        load("slot-1");
        certs.selectCertificate(certs.state().certificates[0]);
        ASSERT_TRUE(certs.state().selectedCertificate);
        poll(c.cards);
        EXPECT_EQ(certs.state().selectedCertificate.has_value(), c.selectionKept);
        EXPECT_EQ(!certs.state().certificates.empty(), c.listKept);
    }
}

TEST_F(TwoCards, Read_OnlyTheNewestIsApplied) {
    // While the gate is closed, reads of slot-1 stop at it, so a second read can start in the
    // meantime.
    s.certificates->holdTokenId = "slot-1";
    s.certificates->gate.close();
    std::vector<std::string> seen;
    QObject::connect(&certs, &CertificateNotifier::stateChanged, [&] {
        for (const auto& c : certs.state().certificates) seen.push_back(c.subjectCN());
    });
    certs.loadCertificates("slot-1");
    ASSERT_TRUE(spinUntil([&] { return s.certificates->gate.waiting() == 1; }));
    bool done = false;
    // The newer read, of slot-2, is not held back and completes; opening the gate then lets the
    // older slot-1 read finish after it.
    certs.loadCertificates("slot-2", [&] { done = true; });
    s.certificates->gate.open();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    test::settle();
    EXPECT_FALSE(certs.state().isLoading);
    ASSERT_EQ(certs.state().certificates.size(), 1u);
    EXPECT_EQ(certs.state().certificates[0].subjectCN(), "Burak");
    // Every stateChanged was recorded, so this shows that the slot-1 result never reached the
    // state, not even briefly.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "Ayse"), 0);
}

TEST_F(TwoCards, Read_OfACardSwappedMeanwhileDoesNotStay) {
    s.certificates->holdTokenId = "slot-1";
    s.certificates->gate.close();
    bool done = false;
    certs.loadCertificates("slot-1", [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return s.certificates->gate.waiting() == 1; }));
    // Another card goes into slot 1 while the old one is read; the watch
    // sees it after the read.
    s.certificates->gate.open();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The slot now holds another card, so the list read from the old card has to be dropped.
    poll({token("slot-1", "Z", 0), token("slot-2", "B", 1)});
    EXPECT_FALSE(certs.state().isLoading);
    EXPECT_TRUE(certs.state().certificates.empty());
}

TEST_F(TwoCards, Read_ACardWithoutCertificates) {
    load("slot-1");
    s.certificates->byToken.erase("slot-2");
    load("slot-2");
    EXPECT_TRUE(certs.state().certificates.empty());
    // The last certificates log entry reports a read that found zero certificates.
    EXPECT_EQ(s.logged("certificates").back(), "Loaded 0 certificate(s) from token");
}

}  // namespace
}  // namespace korvessa
