/*
 * Tests TokenNotifier's scans, USB watch, selection, login and logout against ScriptedTokens,
 * whose gate holds getAvailableTokens so a scan or poll stays open while the test swaps the card
 * list, resets, logs in or starts more loads. Assertions read the notifier's state, the
 * enumeration and hard-reset counters and the log entries. Recorder keeps every state announced
 * through stateChanged, so a test can prove a list was never shown at all, not only that it is
 * gone by the end.
 */
#include <gtest/gtest.h>

#include <QEvent>

#include "app/token_notifier.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using test::spinUntil;
using test::token;

// Every state the notifier announced, to show what the screens saw.
struct Recorder {
    // Copies the whole state at each announcement, so later changes do not alter what was
    // recorded.
    explicit Recorder(TokenNotifier& n) {
        QObject::connect(&n, &TokenNotifier::stateChanged, [this, &n] { states.push_back(n.state()); });
    }
    // True if any recorded state listed exactly these ids in this order; {} matches a state with
    // no tokens.
    bool sawTokens(const std::vector<std::string>& ids) const {
        for (const auto& s : states) {
            std::vector<std::string> listed;
            for (const auto& t : s.tokens) listed.push_back(t.id);
            if (listed == ids) return true;
        }
        return false;
    }
    std::vector<TokenState> states;
};

// One card, "slot-1", listed by a first scan.
class TokenNotifierOneCard : public ::testing::Test {
protected:
    // ASSERT inside SetUp ends the test if the first scan does not finish within 10 s.
    void SetUp() override {
        s.tokens->set({token("slot-1", "A")});
        bool done = false;
        n.loadTokens(false, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
    }
    test::ScriptedContext s;
    // Members are built in declaration order, so `s` exists before its context() is taken here,
    // and `n` is destroyed before the providers it uses.
    TokenNotifier n{s.context()};
};

// For both orders the test expects a single enumeration to serve the watch's first poll and all
// three loads, each callback to run once, and one "scan complete" entry.
TEST(TokenNotifier, StartUp_ScreensAndTheWatchShareOneEnumeration) {
    // The watch's first poll and three screens' first loads, in both orders.
    for (const bool watchFirst : {true, false}) {
        SCOPED_TRACE(watchFirst ? "watch first" : "screens first");
        test::ScriptedContext s;
        s.tokens->set({token("slot-1", "A")});
        // Keeps the first enumeration pending so every later call arrives while it is still in
        // flight.
        s.tokens->gate.close();
        TokenNotifier n(s.context());
        int done = 0;
        if (watchFirst) n.startWatcher();
        n.loadTokens(false, [&] { ++done; });
        n.loadTokens(false, [&] { ++done; });
        n.loadTokens(false, [&] { ++done; });
        if (!watchFirst) n.startWatcher();
        // Checked before the gate opens: the pending scan already shows as loading.
        EXPECT_TRUE(n.state().isLoading);
        s.tokens->gate.open();
        ASSERT_TRUE(spinUntil([&] { return done == 3; }));
        test::settle();
        EXPECT_EQ(s.tokens->enumerations, 1);
        EXPECT_FALSE(n.state().isLoading);
        ASSERT_EQ(n.state().tokens.size(), 1u);
        EXPECT_EQ(n.state().selectedToken->id, "slot-1");
        EXPECT_EQ(s.count("tokens", "Token scan complete: 1 found"), 1);
        n.stopWatcher();
    }
}

TEST(TokenNotifier, Scan_AResetAskedDuringAScanSupersedesIt) {
    test::ScriptedContext s;
    s.settings.providerType = ProviderType::native;
    s.tokens->set({token("slot-1", "OLD")});
    s.tokens->gate.close();
    TokenNotifier n(s.context());
    Recorder rec(n);
    n.loadTokens(false);
    ASSERT_TRUE(spinUntil([&] { return s.tokens->gate.waiting() == 1; }));
    // The first scan has read the old card; the user resets and scans again.
    int done = 0;
    // loadTokens(true) asks for a reset; with the native provider set above, the test expects one
    // hardResetPkcs11 call, a second enumeration, and only that scan's result in the state and the
    // log.
    n.loadTokens(true, [&] { ++done; });
    s.tokens->set({token("slot-2", "NEW")});
    s.tokens->gate.open();
    ASSERT_TRUE(spinUntil([&] { return done == 1; }));
    test::settle();
    EXPECT_EQ(s.hardResets, 1);
    EXPECT_EQ(s.tokens->enumerations, 2);
    ASSERT_EQ(n.state().tokens.size(), 1u);
    EXPECT_EQ(n.state().tokens[0].id, "slot-2");
    // The superseded scan's list never reached the screens.
    EXPECT_FALSE(rec.sawTokens({"slot-1"}));
    EXPECT_EQ(s.count("tokens", "Token scan complete: 1 found"), 1);
}

// providerType keeps its default here, so loadTokens(true) must scan without calling
// hardResetPkcs11.
TEST(TokenNotifier, Scan_HardResetOnlyWithTheNativeProvider) {
    test::ScriptedContext s;
    s.tokens->set({token("mock", "M")});
    TokenNotifier n(s.context());
    bool done = false;
    n.loadTokens(true, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(s.hardResets, 0);
}

TEST_F(TokenNotifierOneCard, Poll_AskedBeforeALoginDoesNotUndoItsMark) {

    // A poll is held while the card is reported with another state; the
    // login lands first.
    s.tokens->gate.close();
    // The fixture's scan has already finished, so the single waiter at the gate is the watch's
    // poll.
    n.startWatcher();
    ASSERT_TRUE(spinUntil([&] { return s.tokens->gate.waiting() == 1; }));
    auto changed = token("slot-1", "A");
    changed.state = TokenSlotState::empty;
    s.tokens->set({changed});
    // The login mark is made while the poll is still inside getAvailableTokens and about to report
    // the slot as empty.
    n.markTokenLoggedIn("slot-1");
    s.tokens->gate.open();
    // The watch gives no callback, so a 100 ms settle lets the poll's result land before it is
    // stopped.
    test::settle(100);
    n.stopWatcher();
    EXPECT_EQ(n.state().tokens[0].state, TokenSlotState::tokenReady);
    EXPECT_EQ(n.state().selectedToken->state, TokenSlotState::tokenReady);
    EXPECT_EQ(s.count("tokens", "USB state changed"), 0);
}

// Each step restarts the watch, which polls at once, then stops it; usbChanges counts all entries
// so far, one for each poll whose card set differs.
TEST(TokenNotifier, Poll_FollowsCardsAndKeepsTheSelectionById) {
    test::ScriptedContext s;
    s.tokens->set({token("slot-1", "A", 0), token("slot-2", "B", 1)});
    TokenNotifier n(s.context());
    bool done = false;
    n.loadTokens(false, [&] { done = true; });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // tokens[1] is slot-2, so the selection starts away from the first card.
    n.selectToken(n.state().tokens[1]);

    struct Step {
        const char* what;
        std::vector<TokenInfo> cards;
        std::optional<std::string> selected;
        int usbChanges;  // log entries so far
    };
    // When the selected card goes the selection falls to slot-1, the first card left; with no
    // cards there is no selection.
    const Step steps[] = {
        {"nothing changes", {token("slot-1", "A", 0), token("slot-2", "B", 1)}, "slot-2", 0},
        {"a card comes", {token("slot-1", "A", 0), token("slot-2", "B", 1), token("slot-3", "C", 2)}, "slot-2", 1},
        {"the selected card goes", {token("slot-1", "A", 0), token("slot-3", "C", 2)}, "slot-1", 2},
        {"every card goes", {}, std::nullopt, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        s.tokens->set(step.cards);
        // Taken before startWatcher so the wait is for this step's poll, not an earlier one.
        const int before = s.tokens->enumerations;
        n.startWatcher();  // polls at once
        ASSERT_TRUE(spinUntil([&] { return s.tokens->enumerations > before; }));
        test::settle();
        n.stopWatcher();
        EXPECT_EQ(n.state().tokens.size(), step.cards.size());
        EXPECT_EQ(n.state().selectedToken ? std::optional(n.state().selectedToken->id) : std::nullopt,
                  step.selected);
        EXPECT_EQ(s.count("tokens", "USB state changed"), step.usbChanges);
    }

    // A failure that repeats is announced once.
    s.tokens->failure = "C_GetSlotList failed: 0x30";
    // Made after the steps, so it holds only what the two failing polls announced; one state for
    // two identical failures.
    Recorder rec(n);
    for (int i = 0; i < 2; ++i) {
        const int before = s.tokens->enumerations;
        n.startWatcher();
        ASSERT_TRUE(spinUntil([&] { return s.tokens->enumerations > before; }));
        test::settle();
        n.stopWatcher();
    }
    EXPECT_EQ(rec.states.size(), 1u);
    EXPECT_EQ(n.state().error, "C_GetSlotList failed: 0x30");
}

// Hiding the followed window stops the poll timer while the watch stays requested; showing it
// restarts the timer with an immediate poll.
TEST(TokenNotifier, Watch_PausesWhileTheWindowIsHidden) {
    test::ScriptedContext s;
    s.tokens->set({token("slot-1", "A")});
    TokenNotifier n(s.context());
    QObject window;
    n.followWindow(&window);
    n.startWatcher();
    ASSERT_TRUE(spinUntil([&] { return s.tokens->enumerations == 1; }));
    EXPECT_TRUE(n.isWatchRunning());

    // sendEvent delivers at once, so the watch state can be checked right after without spinning.
    QEvent hide(QEvent::Hide);
    QCoreApplication::sendEvent(&window, &hide);
    EXPECT_FALSE(n.isWatchRunning());
    EXPECT_TRUE(n.isWatching());

    // Shown again: a card may have come meanwhile, so it polls at once.
    QEvent show(QEvent::Show);
    QCoreApplication::sendEvent(&window, &show);
    EXPECT_TRUE(n.isWatchRunning());
    ASSERT_TRUE(spinUntil([&] { return s.tokens->enumerations == 2; }));
    n.stopWatcher();
    EXPECT_FALSE(n.isWatchRunning());
}

TEST(TokenNotifier, Watch_NoPollWhileAScanRuns) {
    test::ScriptedContext s;
    s.tokens->set({token("slot-1", "A")});
    s.tokens->gate.close();
    TokenNotifier n(s.context());
    bool done = false;
    n.loadTokens(true, [&] { done = true; });
    // Started while the reset scan waits at the gate; one enumeration in all shows the watch added
    // no poll of its own.
    n.startWatcher();
    ASSERT_TRUE(spinUntil([&] { return s.tokens->gate.waiting() == 1; }));
    s.tokens->gate.open();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    test::settle();
    n.stopWatcher();
    EXPECT_EQ(s.tokens->enumerations, 1);
}

TEST_F(TokenNotifierOneCard, Login_BusyWhileItRunsAndMarksTheToken) {

    std::vector<std::pair<bool, QString>> outcomes;
    QObject::connect(&n, &TokenNotifier::loginFinished,
                     [&](const QString&, const QString&, bool ok, const QString& m) { outcomes.emplace_back(ok, m); });
    s.tokens->gate.close();
    // With the gate closed the test expects the login to stay pending, marked busy on slot-1, and
    // a second login or a logout to be refused with false.
    ASSERT_TRUE(n.login(n.state().tokens[0], SecureBuffer("1234")));
    EXPECT_TRUE(n.isBusy());
    EXPECT_EQ(n.state().busyTokenId, "slot-1");
    EXPECT_FALSE(n.login(n.state().tokens[0], SecureBuffer("1234")));
    EXPECT_FALSE(n.logout(n.state().tokens[0]));
    s.tokens->gate.open();
    ASSERT_TRUE(spinUntil([&] { return outcomes.size() == 1; }));
    EXPECT_TRUE(outcomes[0].first);
    EXPECT_FALSE(n.isBusy());
    EXPECT_EQ(n.state().tokens[0].state, TokenSlotState::tokenReady);
    // The scripted provider records each login as "tokenId:pin".
    EXPECT_EQ(s.tokens->logins, (std::vector<std::string>{"slot-1:1234"}));
    EXPECT_EQ(s.logged("tokens").back(), "Logged in: Card slot-1");

    // "9999" fails the scripted PIN check, so the outcome is false with the provider's "Incorrect
    // PIN" text.
    ASSERT_TRUE(n.login(n.state().tokens[0], SecureBuffer("9999")));
    ASSERT_TRUE(spinUntil([&] { return outcomes.size() == 2; }));
    EXPECT_FALSE(outcomes[1].first);
    EXPECT_EQ(outcomes[1].second, "Incorrect PIN");
    EXPECT_EQ(s.logged("tokens").back(), "Login failed: Card slot-1");
}

TEST_F(TokenNotifierOneCard, Login_TheCardInTheSlotWasSwapped_NoPinIsSent) {

    // Same slot id, but the serial now differs from the "A" held in the notifier's state; the test
    // expects the login to fail before any PIN reaches the provider.
    s.tokens->set({token("slot-1", "OTHER")});
    std::optional<bool> ok;
    QObject::connect(&n, &TokenNotifier::loginFinished,
                     [&](const QString&, const QString&, bool success, const QString&) { ok = success; });
    ASSERT_TRUE(n.login(n.state().tokens[0], SecureBuffer("1234")));
    ASSERT_TRUE(spinUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(*ok);
    EXPECT_TRUE(s.tokens->logins.empty());
}

TEST_F(TokenNotifierOneCard, Logout_AFailureIsAnErrorNotLoggedOut) {
    n.markTokenLoggedIn("slot-1");

    // Makes the scripted logout return a CryptoException with this text, which the test expects as
    // the outcome message and an error-level log entry.
    s.tokens->logoutFailure = "C_Logout failed: 0x30";
    std::optional<std::pair<bool, QString>> outcome;
    QObject::connect(&n, &TokenNotifier::logoutFinished,
                     [&](const QString&, const QString&, bool ok, const QString& m) { outcome.emplace(ok, m); });
    ASSERT_TRUE(n.logout(n.state().tokens[0]));
    ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(outcome->second, "C_Logout failed: 0x30");
    EXPECT_EQ(s.count("tokens", "Logged out: Card slot-1"), 0);
    EXPECT_EQ(s.levelOf("Logout failed: Card slot-1"), LogLevel::error);
    // The provider closed the slot's sessions: no login is left to show.
    EXPECT_EQ(n.state().tokens[0].state, TokenSlotState::tokenPresent);
}

}  // namespace
}  // namespace korvessa
