/*
 * Checks LogNotifier, which writes entries through a LogRepository and keeps a LogState of them,
 * newest first and under an optional level filter, passing each new state to its listeners. The
 * tests drive the notifier through addLog, setFilter, clear and refresh, then compare the
 * repository's entries with notifier.state().
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/store/file_log_repository.h"
#include "core/store/log_state.h"

namespace korvessa {
namespace {

// Flattens a state to its messages in state order, so assertions compare plain string vectors.
std::vector<std::string> messages(const LogState& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) out.push_back(e.message);
    return out;
}

// A repository that never touches the disk: FileLogRepository before init().
std::shared_ptr<FileLogRepository> memoryRepository() {
    return std::make_shared<FileLogRepository>([] { return std::string(); });
}

TEST(LogNotifier, AddLog_LogsThenPublishesNewestFirst) {
    auto repo = memoryRepository();
    LogNotifier notifier(repo);
    std::vector<LogState> seen;
    notifier.addListener([&](const LogState& s) { seen.push_back(s); });

    notifier.addLog(LogLevel::info, "tokens", "scan");
    notifier.addLog(LogLevel::error, "signing", "failed", std::string("why"));

    EXPECT_EQ(repo->getEntries().size(), 2u);
    ASSERT_EQ(seen.size(), 2u);
    // seen[0] was copied at the first publish, when only "scan" existed; state() afterwards lists
    // the error entry first.
    EXPECT_EQ(messages(seen[0]), std::vector<std::string>{"scan"});
    EXPECT_EQ(messages(notifier.state()), (std::vector<std::string>{"failed", "scan"}));
    EXPECT_EQ(notifier.state().entries[0].details, "why");
}

TEST(LogNotifier, Filter_AppliesToLaterEntriesAndSurvivesClear) {
    auto repo = memoryRepository();
    LogNotifier notifier(repo);
    notifier.addLog(LogLevel::info, "app", "info");
    // Setting the filter re-filters what is already held, so the earlier info entry disappears at
    // once.
    notifier.setFilter(LogLevel::warning);
    EXPECT_TRUE(notifier.state().entries.empty());

    notifier.addLog(LogLevel::warning, "app", "warning");
    notifier.addLog(LogLevel::debug, "app", "debug");
    EXPECT_EQ(messages(notifier.state()), std::vector<std::string>{"warning"});

    // Clearing the filter restores debug and info, so filtering only hides entries and the
    // repository keeps them all.
    notifier.setFilter(std::nullopt);
    EXPECT_EQ(messages(notifier.state()), (std::vector<std::string>{"debug", "warning", "info"}));

    notifier.setFilter(LogLevel::error);
    // clear empties both the repository and the state but leaves the error filter in place.
    notifier.clear();
    EXPECT_TRUE(notifier.state().entries.empty());
    EXPECT_EQ(notifier.state().filter, LogLevel::error);
    EXPECT_TRUE(repo->getEntries().empty());
}

TEST(LogNotifier, Refresh_PicksUpEntriesLoggedPastTheNotifier) {
    auto repo = memoryRepository();
    LogNotifier notifier(repo);
    // Logging straight to the repository publishes nothing; only refresh re-reads it.
    repo->log(LogLevel::info, "app", "direct");
    EXPECT_TRUE(notifier.state().entries.empty());
    notifier.refresh();
    EXPECT_EQ(messages(notifier.state()), std::vector<std::string>{"direct"});
}

TEST(LogNotifier, Repository_IsAskedForAtEveryCall) {
    std::shared_ptr<LogRepository> current;  // none yet: calls do nothing
    // The notifier asks this function for the repository on every call, so a null result turns
    // addLog into a no-op and reassigning current redirects later entries.
    LogNotifier notifier([&] { return current; });
    notifier.addLog(LogLevel::info, "app", "lost");
    EXPECT_TRUE(notifier.state().entries.empty());

    auto first = memoryRepository();
    current = first;
    notifier.addLog(LogLevel::info, "app", "one");
    auto second = memoryRepository();
    current = second;
    notifier.addLog(LogLevel::info, "app", "two");

    EXPECT_EQ(first->getEntries().size(), 1u);
    // The state shows only "two" because it is rebuilt from the current repository, not merged
    // across repositories.
    EXPECT_EQ(messages(notifier.state()), std::vector<std::string>{"two"});
}

TEST(LogNotifier, Listener_CanBeRemovedAndMayCallBack) {
    auto repo = memoryRepository();
    LogNotifier notifier(repo);
    int calls = 0;
    std::size_t sizeSeenInside = 0;
    const auto id = notifier.addListener([&](const LogState&) {
        ++calls;
        sizeSeenInside = notifier.state().entries.size();  // re-entry must not deadlock
    });
    notifier.addLog(LogLevel::info, "app", "a");
    EXPECT_EQ(calls, 1);
    // A size of 1 shows the state is already updated by the time listeners run.
    EXPECT_EQ(sizeSeenInside, 1u);
    // The id returned by addListener removes that listener, so the second addLog no longer reaches
    // it.
    notifier.removeListener(id);
    notifier.addLog(LogLevel::info, "app", "b");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvessa
