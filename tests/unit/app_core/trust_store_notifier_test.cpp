/*
 * Tests two notifiers that run on scripted operations. TrustStoreNotifier's open() shows the
 * locally listed certificates and then replaces them with the result of a refresh.
 * UpdateNotifier's open() checks for an update, and install() downloads it and then either unpacks
 * and launches an installer or hands the package over, depending on the install kind. Each test
 * fills an operations struct with lambdas, calls open() and install() on a notifier built from a
 * ScriptedContext, and polls the state with spinUntil until the expected step is reached. Log
 * lines are checked by channel and text through the same context.
 */
#include <gtest/gtest.h>

#include "app/trust_store_notifier.h"
#include "app/update_notifier.h"
#include "scripted_providers.h"

namespace korvessa {
namespace {
using test::spinUntil;

// Builds a certificate with only name and fileName set, where fileName is the name plus ".crt":
// "A" gives "A.crt".
TrustedCertificate named(const std::string& name) {
    TrustedCertificate c;
    c.name = name;
    c.fileName = name + ".crt";
    return c;
}

// Reduces a list to its names in order, so that whole lists compare as plain strings.
std::vector<std::string> namesOf(const std::vector<TrustedCertificate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name);
    return out;
}

TEST(TrustStoreNotifier, Open_ShowsWhatIsOnDiskWhileTheRefreshRuns) {
    test::ScriptedContext s;
    test::Gate gate;
    // With the gate closed, refresh blocks at gate.pass(), which lets the test look at the state
    // halfway through a refresh.
    gate.close();
    TrustStoreOperations ops;
    ops.storePath = [] { return std::string("/home/u/.local/share/com.velmora.korvessa/trusted"); };
    ops.listLocal = [] { return std::vector<TrustedCertificate>{named("A")}; };
    ops.refresh = [&gate] {
        gate.pass();
        return std::vector<TrustedCertificate>{named("A"), named("B")};
    };
    TrustStoreNotifier n(s.context(), ops);
    n.open();
    EXPECT_EQ(n.state().storePath, "/home/u/.local/share/com.velmora.korvessa/trusted");
    // Both conditions are needed: one waiter means refresh is held, and a non-empty list means the
    // local listing has already been shown, so the checks below see exactly that in-between state.
    ASSERT_TRUE(spinUntil([&] { return gate.waiting() == 1 && !n.state().certificates.empty(); }));
    EXPECT_TRUE(n.state().busy);
    EXPECT_EQ(namesOf(n.state().certificates), std::vector<std::string>{"A"});
    // Releasing the gate lets refresh return A and B, which replace the local A once busy clears.
    gate.open();
    ASSERT_TRUE(spinUntil([&] { return !n.state().busy; }));
    EXPECT_EQ(namesOf(n.state().certificates), (std::vector<std::string>{"A", "B"}));
    // The "2" in the message is the size of the refreshed list, and the line is logged once.
    EXPECT_EQ(s.count("trust-store", "Downloaded trusted certificate list: 2 certificate(s)"), 1);
}

TEST(TrustStoreNotifier, FailedRefresh_KeepsTheListAndShowsTheError) {
    test::ScriptedContext s;
    TrustStoreOperations ops;
    ops.listLocal = [] { return std::vector<TrustedCertificate>{named("A")}; };
    // The explicit return type is needed because a lambda whose body only throws would deduce
    // void.
    ops.refresh = []() -> std::vector<TrustedCertificate> {
        throw std::runtime_error("Signature mismatch on trusted-certificates manifest");
    };
    TrustStoreNotifier n(s.context(), ops);
    n.open();
    // Waits for both the error and the cleared busy flag, since either can appear first.
    ASSERT_TRUE(spinUntil([&] { return n.state().error.has_value() && !n.state().busy; }));
    EXPECT_EQ(n.state().error, "Signature mismatch on trusted-certificates manifest");
    // The failed refresh leaves the list that listLocal returned in place.
    EXPECT_EQ(namesOf(n.state().certificates), std::vector<std::string>{"A"});
    EXPECT_EQ(s.count("trust-store", "Trusted certificate refresh failed"), 1);
}

// A scripted update service that records the calls it gets.
struct ScriptedUpdates {
    // The default is userArchive, so tests take the unpack-and-launch path unless they change it.
    update::InstallKind kind = update::InstallKind::userArchive;
    // When set, download throws this text before it reports any progress.
    std::optional<std::string> failDownload;
    std::vector<std::string> calls;
    // record appends under this mutex, so appends never overlap when operations are invoked
    // concurrently.
    std::mutex mutex;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    UpdateOperations operations() {
        UpdateOperations o;
        o.currentVersion = [] { return std::string("1.0.0"); };
        // Reads kind through this at call time, so the ScriptedUpdates must outlive the operations
        // it returns.
        o.installKind = [this] { return kind; };
        o.check = [] {
            UpdateInfo info;
            info.available = true;
            info.latest = "1.2.0";
            // 2097152 bytes is 2 MiB, the total that the progress calls below report against.
            info.size = 2097152;
            return info;
        };
        o.download = [this](const UpdateInfo&, const UpdateOperations::Progress& progress) {
            record("download");
            if (failDownload) throw std::runtime_error(*failDownload);
            // Reports progress twice, 524288 and then 2097152 of 2097152 bytes, so the last value
            // received equals the total.
            progress(524288, 2097152);
            progress(2097152, 2097152);
            // This staged path is what extract gets for an archive install and what openPackage
            // gets for a package install.
            return std::filesystem::path("/staging/release-1.2.0.pkg");
        };
        o.extract = [this](const std::filesystem::path& p) {
            record("extract " + p.string());
            return std::filesystem::path("/opt/korvessa.new");
        };
        o.launchInstaller = [this](const std::filesystem::path& p) { record("launch " + p.string()); };
        o.openPackage = [this](const std::filesystem::path& p) { record("open " + p.string()); };
        return o;
    }
};

TEST(UpdateNotifier, TarballInstall_UnpacksLaunchesThenAsksToQuit) {
    test::ScriptedContext s;
    ScriptedUpdates updates;
    UpdateNotifier n(s.context(), updates.operations());
    int quits = 0;
    std::vector<std::uint64_t> received;
    QObject::connect(&n, &UpdateNotifier::quitRequested, [&] { ++quits; });
    // Keeps each distinct received count seen while the phase is "downloading" and skips repeated
    // notifications, so received.back() is the final count.
    QObject::connect(&n, &UpdateNotifier::stateChanged, [&] {
        if (n.state().phase == "downloading" && (received.empty() || received.back() != n.state().received))
            received.push_back(n.state().received);
    });
    n.open();
    EXPECT_EQ(n.state().currentVersion, "1.0.0");
    ASSERT_TRUE(spinUntil([&] { return n.state().info.has_value(); }));
    n.install();
    // quitRequested is awaited because it comes after the installer is launched, the last step of
    // the archive path.
    ASSERT_TRUE(spinUntil([&] { return quits == 1; }));
    EXPECT_EQ(updates.calls, (std::vector<std::string>{"download", "extract /staging/release-1.2.0.pkg",
                                                       "launch /opt/korvessa.new"}));
    // After asking to quit, the notifier stays in "installing" with busy set.
    EXPECT_EQ(n.state().phase, "installing");
    EXPECT_TRUE(n.state().busy);
    EXPECT_EQ(received.back(), 2097152u);
    // The full log for the archive path: check, available, download, extract, launch, exit.
    EXPECT_EQ(s.logged("updates"),
              (std::vector<std::string>{"Checking for updates", "Update available: 1.2.0", "Downloading update 1.2.0",
                                        "Extracting update package", "Launching installer",
                                        "Installer launched, exiting app to apply update"}));
}

TEST(UpdateNotifier, DebianInstall_HandsThePackageOverAndKeepsRunning) {
    test::ScriptedContext s;
    ScriptedUpdates updates;
    // With debPackage, the downloaded file goes to openPackage, and extract and launch are never
    // called.
    updates.kind = update::InstallKind::debPackage;
    UpdateNotifier n(s.context(), updates.operations());
    int quits = 0;
    QObject::connect(&n, &UpdateNotifier::quitRequested, [&] { ++quits; });
    n.open();
    ASSERT_TRUE(spinUntil([&] { return n.state().info.has_value(); }));
    n.install();
    ASSERT_TRUE(spinUntil([&] { return n.state().phase == "handedOver"; }));
    EXPECT_EQ(updates.calls, (std::vector<std::string>{"download", "open /staging/release-1.2.0.pkg"}));
    EXPECT_FALSE(n.state().busy);
    // settle gives a late quitRequested time to arrive before the test checks that none came.
    test::settle();
    EXPECT_EQ(quits, 0);
}

TEST(UpdateNotifier, FailedDownload_ShowsTheErrorAndAllowsAnotherTry) {
    test::ScriptedContext s;
    ScriptedUpdates updates;
    // The download fails with this text; the check before it still succeeds.
    updates.failDownload = "SHA-256 mismatch (expected aa, got bb)";
    UpdateNotifier n(s.context(), updates.operations());
    int quits = 0;
    QObject::connect(&n, &UpdateNotifier::quitRequested, [&] { ++quits; });
    n.open();
    ASSERT_TRUE(spinUntil([&] { return n.state().info.has_value(); }));
    n.install();
    ASSERT_TRUE(spinUntil([&] { return n.state().error.has_value(); }));
    EXPECT_EQ(n.state().error, "SHA-256 mismatch (expected aa, got bb)");
    EXPECT_FALSE(n.state().busy);
    // The phase stays "downloading", where the failure happened, while busy clears so install()
    // can be called again.
    EXPECT_EQ(n.state().phase, "downloading");
    EXPECT_EQ(s.count("updates", "Update install failed"), 1);
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace korvessa
