/*
 * Tests the settings state: one shared load, adopting a found driver on first run, background
 * saving, error reporting, and the rules for the driver path. CountingRepository counts loads and
 * saves, can delay either, and can be told to fail. This lets the tests see how many disk calls a
 * state makes and whether callers wait for them. A state takes a repository, an optional driver
 * scan and an optional error sink. loadIfNeeded reads once, update changes the state at once and
 * queues a save, and flush waits for pending saves and returns their result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include "core/services/settings_state.h"

namespace korvessa {
namespace {
using namespace std::chrono_literals;

// A repository that counts its calls, can be slowed down and made to fail.
class CountingRepository : public SettingsRepository {
public:
    // The count goes up before the delay and the failure check, so slow reads and failed reads are
    // counted too.
    Result<AppSettings> load() override {
        ++loads;
        std::this_thread::sleep_for(loadDelay);
        if (failLoad) return AppException("disk on fire");
        std::lock_guard lock(mutex);
        return Success<AppSettings>{stored};
    }
    Result<> save(const AppSettings& s) override {
        std::this_thread::sleep_for(saveDelay);
        // The count goes up after the delay but before the failure check, so a failed save still
        // counts.
        ++saves;
        if (failSave) return AppException("read-only");
        std::lock_guard lock(mutex);
        stored = s;
        return Success<void>{};
    }
    // Reads stored under the mutex, since saves run apart from the calling thread.
    AppSettings storedCopy() {
        std::lock_guard lock(mutex);
        return stored;
    }

    std::atomic<int> loads{0}, saves{0};
    std::atomic<bool> failLoad{false}, failSave{false};
    std::chrono::milliseconds loadDelay{0}, saveDelay{0};
    std::mutex mutex;
    AppSettings stored;
};

TEST(SettingsState, ConcurrentLoadsShareOneRead) {
    auto repo = std::make_shared<CountingRepository>();
    // The delay keeps the first read busy while the other three callers arrive, so they must wait
    // for it rather than read again.
    repo->loadDelay = 100ms;
    std::atomic<int> scans{0};
    // The scan only counts its calls and finds no driver.
    SettingsState state(repo, [&] {
        ++scans;
        return std::nullopt;
    });
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { state.loadIfNeeded(); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(repo->loads, 1);
    EXPECT_EQ(scans, 1);
    EXPECT_TRUE(state.isLoaded());
    // A state that is already loaded does not read again.
    state.loadIfNeeded();
    EXPECT_EQ(repo->loads, 1);
}

// Each case gives a stored path and a scan result. The found driver is adopted, with the type set
// to native and one save made, only when the stored path is absent or empty.
TEST(SettingsState, FirstLoadAdoptsAFoundDriverOnlyWhenNoneIsStored) {
    const struct {
        const char* name;
        std::optional<std::string> storedPath;
        std::optional<std::string> found;
        ProviderType expectedType;
        std::optional<std::string> expectedPath;
        bool saved;
    } cases[] = {
        {"found, none stored", std::nullopt, "/usr/lib/akis.so", ProviderType::native, "/usr/lib/akis.so", true},
        {"empty path counts as none", "", "/usr/lib/akis.so", ProviderType::native, "/usr/lib/akis.so", true},
        {"nothing found", std::nullopt, std::nullopt, ProviderType::mock, std::nullopt, false},
        {"stored path wins", "/opt/x.so", "/usr/lib/akis.so", ProviderType::mock, "/opt/x.so", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = std::make_shared<CountingRepository>();
        repo->stored.pkcs11LibraryPath = c.storedPath;
        SettingsState state(repo, [&] { return c.found; });
        state.loadIfNeeded();
        EXPECT_EQ(state.state().providerType, c.expectedType);
        EXPECT_EQ(state.state().pkcs11LibraryPath, c.expectedPath);
        // flush waits for the background save, so the save count is final when it is checked.
        ASSERT_TRUE(state.flush().isSuccess());
        EXPECT_EQ(repo->saves, c.saved ? 1 : 0);
        if (c.saved) {
            EXPECT_EQ(repo->storedCopy(), state.state());
        }
    }
}

TEST(SettingsState, FailedLoadKeepsDefaultsReportsAndRetries) {
    auto repo = std::make_shared<CountingRepository>();
    // The repository holds "en" but fails to load, so the state must stay at defaults until a
    // later load succeeds.
    repo->failLoad = true;
    repo->stored.languageCode = "en";
    std::vector<std::string> errors;
    // No driver scan, and an error sink that collects the messages.
    SettingsState state(repo, nullptr, [&](const std::string& e) { errors.push_back(e); });
    state.loadIfNeeded();
    EXPECT_FALSE(state.isLoaded());
    EXPECT_EQ(state.state(), AppSettings{});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("disk on fire"), std::string::npos);

    repo->failLoad = false;
    // A failed load leaves the state not loaded, so this call tries again and picks up the stored
    // language.
    state.loadIfNeeded();
    EXPECT_TRUE(state.isLoaded());
    EXPECT_EQ(state.state().languageCode, "en");
    EXPECT_EQ(repo->loads, 2);
}

TEST(SettingsState, UpdateIsSeenAtOnceAndSavedInTheBackground) {
    auto repo = std::make_shared<CountingRepository>();
    // Each save takes 300 ms, longer than the 200 ms the two updates may take together, so update
    // must not wait for saving.
    repo->saveDelay = 300ms;
    SettingsState state(repo, nullptr);
    state.loadIfNeeded();
    std::vector<bool> seen;
    // Both changes must reach the listener by the time update returns, before any save has
    // finished.
    state.addListener([&](const AppSettings& s) { seen.push_back(s.closeToTray); });

    const auto before = std::chrono::steady_clock::now();
    state.update(state.state().copyWith({.closeToTray = false}));
    state.update(state.state().copyWith({.minimizeToTray = false}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);  // the caller never waits for the store
    EXPECT_FALSE(state.state().closeToTray);
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));

    ASSERT_TRUE(state.flush().isSuccess());
    EXPECT_FALSE(repo->storedCopy().closeToTray);
    EXPECT_FALSE(repo->storedCopy().minimizeToTray);
    EXPECT_LE(repo->saves, 2);  // a change superseded while waiting is not written
}

TEST(SettingsState, DestructionWritesThePendingChange) {
    auto repo = std::make_shared<CountingRepository>();
    repo->saveDelay = 100ms;
    {
        SettingsState state(repo, nullptr);
        // There is no loadIfNeeded here: the update alone queues a save.
        state.update(AppSettings{}.copyWith({.languageCode = "en"}));
    }
    // Leaving the scope destroyed the state. With a 100 ms save delay, the value is stored only if
    // destruction waited for the queued save.
    EXPECT_EQ(repo->storedCopy().languageCode, "en");
}

TEST(SettingsState, FailedSaveIsReportedByFlushAndTheErrorSink) {
    auto repo = std::make_shared<CountingRepository>();
    repo->failSave = true;
    std::atomic<int> errors{0};
    SettingsState state(repo, nullptr, [&](const std::string&) { ++errors; });
    // The setter goes through the same queued save, and flush returns that save's failure.
    state.setLanguageCode("en");
    const auto r = state.flush();
    ASSERT_TRUE(r.isFailure());
    EXPECT_EQ(r.exception().message(), "read-only");
    // The sink is told of the failure exactly once.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(state.state().languageCode, "en");  // the state changed all the same
}

// Only a non-empty path moves mock to native. An empty path leaves the type as it was, and the
// path itself is stored in every case.
TEST(SettingsState, SettingTheDriverPathSwitchesMockToNativeOnly) {
    const struct {
        const char* name;
        ProviderType before;
        std::string path;
        ProviderType after;
    } cases[] = {
        {"path while mock", ProviderType::mock, "/usr/lib/x.so", ProviderType::native},
        {"empty path while mock", ProviderType::mock, "", ProviderType::mock},
        {"empty path while native", ProviderType::native, "", ProviderType::native},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto repo = std::make_shared<CountingRepository>();
        SettingsState state(repo, nullptr);
        state.setProviderType(c.before);
        state.setPkcs11LibraryPath(c.path);
        EXPECT_EQ(state.state().providerType, c.after);
        EXPECT_EQ(state.state().pkcs11LibraryPath, c.path);
    }
}

// Drivers are tried in the given order. Proxy and spy modules, and any marked incompatible, are
// passed over. nullopt comes back when none is left, including for an empty list.
TEST(SettingsState, FirstSuitableDriverSkipsProxySpyAndForeignArchitectures) {
    auto driver = [](std::string path, bool compatible) {
        DetectedDriver d;
        d.path = std::move(path);
        d.compatible = compatible;
        return d;
    };
    EXPECT_EQ(SettingsState::firstSuitableDriver({driver("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", true),
                                                  driver("/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so", true),
                                                  driver("/usr/lib/arm/libakisp11.so", false),
                                                  driver("/usr/lib/libeTPkcs11.so", true)}),
              "/usr/lib/libeTPkcs11.so");
    EXPECT_EQ(SettingsState::firstSuitableDriver({driver("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", true)}),
              std::nullopt);
    EXPECT_EQ(SettingsState::firstSuitableDriver({}), std::nullopt);
}

}  // namespace
}  // namespace korvessa
