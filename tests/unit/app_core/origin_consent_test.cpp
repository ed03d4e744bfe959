/*
 * Tests OriginConsent with askers on their own threads. Requests for the same origin share one
 * question, and questions are shown one at a time. A denial is remembered for the run. No window,
 * the GUI thread asking itself, a timeout and destruction each make ask return false.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/origin_consent.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using namespace std::chrono_literals;
using test::spinUntil;

// Asks on a thread of its own, as the bridge does.
std::future<bool> askLater(OriginConsent& consent, const std::string& origin) {
    // `origin` is copied into the lambda because the caller's string may be gone when the thread
    // runs; `consent` is captured by reference and must outlive the future.
    return std::async(std::launch::async, [&consent, origin] { return consent.ask(origin); });
}

// A zero wait only checks, so the test thread keeps spinning instead of blocking.
bool ready(const std::future<bool>& f) { return f.wait_for(0ms) == std::future_status::ready; }

TEST(OriginConsent, OneQuestionPerOriginAndTheAnswerReachesEveryRequest) {
    test::coreApp();
    OriginConsent consent;
    consent.setAvailable(true);
    std::vector<QString> asked;
    QObject::connect(&consent, &OriginConsent::askRequested, [&](const QString& o) { asked.push_back(o); });

    auto first = askLater(consent, "https://shop.example");
    auto second = askLater(consent, "https://shop.example");
    auto other = askLater(consent, "https://bank.example");
    ASSERT_TRUE(spinUntil([&] { return asked.size() == 1; }));
    // The extra wait gives a wrongly emitted second question time to show up.
    test::settle(100);
    // One at a time: the second origin waits for the first answer.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(consent.pendingOrigin(), asked[0]);
    consent.answer(asked[0], true);
    ASSERT_TRUE(spinUntil([&] { return asked.size() == 2; }));
    consent.answer(asked[1], false);
    ASSERT_TRUE(spinUntil([&] { return ready(first) && ready(second) && ready(other); }));
    // Which origin is asked first depends on thread scheduling, so the expected answers follow the
    // order actually seen.
    const bool shopFirst = asked[0] == "https://shop.example";
    EXPECT_EQ(first.get(), shopFirst);
    EXPECT_EQ(second.get(), shopFirst);
    EXPECT_EQ(other.get(), !shopFirst);

    // A denied origin is not asked again in this run.
    const QString denied = asked[1];
    auto again = askLater(consent, denied.toStdString());
    ASSERT_TRUE(spinUntil([&] { return ready(again); }));
    EXPECT_FALSE(again.get());
    test::settle();
    EXPECT_EQ(asked.size(), 2u);
}

TEST(OriginConsent, NoWindowOrTheGuiThreadItselfMeansNo) {
    test::coreApp();
    OriginConsent consent;
    // setAvailable has not been called yet, so ask returns false without a question being shown.
    auto f = askLater(consent, "https://a.example");
    ASSERT_TRUE(spinUntil([&] { return ready(f); }));
    EXPECT_FALSE(f.get());
    consent.setAvailable(true);
    EXPECT_FALSE(consent.ask("https://a.example"));  // would wait for itself
}

TEST(OriginConsent, UnansweredQuestionTimesOutAndIsWithdrawn) {
    test::coreApp();
    // The second argument bounds how long ask waits for an answer; 200 ms keeps the test short.
    OriginConsent consent(nullptr, 200ms);
    consent.setAvailable(true);
    std::vector<QString> withdrawn;
    QObject::connect(&consent, &OriginConsent::askWithdrawn, [&](const QString& o) { withdrawn.push_back(o); });
    auto f = askLater(consent, "https://slow.example");
    ASSERT_TRUE(spinUntil([&] { return ready(f) && !withdrawn.empty(); }));
    EXPECT_FALSE(f.get());
    EXPECT_EQ(withdrawn, (std::vector<QString>{"https://slow.example"}));
    // After the timeout no question is left pending.
    EXPECT_TRUE(consent.pendingOrigin().isEmpty());
}

TEST(OriginConsent, ShutdownReleasesWaitingThreadsAtOnce) {
    test::coreApp();
    // Without the shutdown the asker would wait an hour.
    auto consent = std::make_unique<OriginConsent>(nullptr, std::chrono::hours(1));
    consent->setAvailable(true);
    bool shown = false;
    QObject::connect(consent.get(), &OriginConsent::askRequested, [&](const QString&) { shown = true; });
    auto f = askLater(*consent, "https://a.example");
    ASSERT_TRUE(spinUntil([&] { return shown; }));
    consent.reset();  // the destructor shuts down and waits for the asker
    // get would block for the full hour if destruction had not released the asker.
    EXPECT_FALSE(f.get());
}

}  // namespace
}  // namespace korvessa
