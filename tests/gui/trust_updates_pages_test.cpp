/*
 * Drives the trust-store and updates pages through their notifiers with scripted operations, and
 * checks what the widgets show at each stage. Each test puts a page on a notifier and calls open()
 * to start the first refresh or check. Operations that would run for a while block on a Latch, so
 * the test can see the busy state before it releases them. The test then waits for the page to
 * catch up with the result.
 */
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QDialog>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/app_harness.h"
#include "support/scripted_updates.h"
#include "ui/components/page_header.h"
#include "ui/components/plain_label.h"
#include "ui/screens/trust_store_page.h"
#include "ui/screens/updates_page.h"

namespace korvessa {
namespace {

using test::AppHarness;

// Holds a worker until the test lets it go.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    // Once set, open is never reset, so every pass() after release() returns at once.
    bool open = false;
    void pass() {
        std::unique_lock lock(mutex);
        // The predicate guards against spurious wakeups, and it also lets a pass() that starts
        // after release() go straight through.
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            // Setting open under the lock means a waiter cannot check the flag and then miss the
            // notification.
            open = true;
        }
        cv.notify_all();
    }
};

class PagesTest : public testing::Test {
protected:
    void SetUp() override {
        AppSettings s;
        // English makes the page texts match the English strings the assertions compare against.
        s.languageCode = "en";
        m_app = std::make_unique<AppHarness>(s);
    }
    NotifierContext context() {
        return NotifierContext::fromContainer(m_app->services().container(), m_app->services().runner(), m_app->log());
    }
    std::unique_ptr<AppHarness> m_app;
};

TEST_F(PagesTest, TrustStorePage_BusyWhileRefreshingThenListsTheDownloadedCertificates) {
    Latch latch;
    TrustStoreOperations ops;
    ops.storePath = [] { return std::string("/home/u/.local/share/com.velmora.korvessa/trusted"); };
    ops.listLocal = [] { return std::vector<TrustedCertificate>{}; };
    // refresh waits on the latch, so right after open() the page is still refreshing and its
    // button is disabled.
    ops.refresh = [&latch] {
        latch.pass();
        return test::sampleTrustedList();
    };
    TrustStoreNotifier notifier(context(), ops);
    TrustStorePage page(&notifier);
    notifier.open();
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    EXPECT_EQ(page.refreshButton()->text(), "Refreshing…");
    latch.release();
    // After the release, the refreshed list reaches the page asynchronously, so the test waits
    // until all three rows are there.
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.list()->count() == 3; }));
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    EXPECT_EQ(page.header()->subtitle(), "3 certificate(s)");
    // Each row joins the name, the subject (when there is one) and a last line with newlines; the
    // last line holds the fingerprint's first 16 characters and an ellipsis, then the expiry.
    EXPECT_EQ(page.list()->item(0)->text(),
              "Kamu SM Kök Sertifika Hizmet Sağlayıcısı - S1\nCN=Kamu SM Kök Sertifika Hizmet Sağlayıcısı - S1, O=Example, "
              "C=TR\n3f9a1c7e5b2d8046…  •  exp 2036-03-01");
    // No subject: name and fingerprint; no expiry: no date.
    EXPECT_EQ(page.list()->item(1)->text(), "Velmora Test Root CA\na975346b1347bb09…  •  exp 2036-03-01");
    // section('\n', 2) takes the third line; with no notAfter that line ends at the shortened
    // fingerprint.
    EXPECT_EQ(page.list()->item(2)->text().section('\n', 2), "f9b53bfa9869e127…");
}

TEST_F(PagesTest, TrustStorePage_ServerErrorShownAsPlainText) {
    TrustStoreOperations ops;
    ops.listLocal = [] { return std::vector<TrustedCertificate>{}; };
    // refresh throws, so the page shows the notifier's error path instead of a list.
    ops.refresh = []() -> std::vector<TrustedCertificate> {
        throw std::runtime_error("HTTP 500: <img src=x><a href='http://evil'>click</a>");
    };
    TrustStoreNotifier notifier(context(), ops);
    TrustStorePage page(&notifier);
    notifier.open();
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.errorLabel()->isVisibleTo(&page); }));
    // With plain text, the markup in the message is not rendered and the label shows it character
    // for character.
    EXPECT_EQ(page.errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.errorLabel()->text(), "HTTP 500: <img src=x><a href='http://evil'>click</a>");
    // listLocal is empty, so the empty-state label shows alongside the error.
    EXPECT_TRUE(page.emptyLabel()->isVisibleTo(&page));
    EXPECT_EQ(page.emptyLabel()->text(), "No certificates downloaded yet.");
}

// The lambdas read info and fail through this when they run, so a test can change them between
// steps; quits counts calls to the page's quit callback.
struct ScriptedUpdate {
    UpdateInfo info = test::sampleUpdate();
    Latch latch;
    bool fail = false;
    int quits = 0;
    UpdateOperations operations() {
        UpdateOperations o;
        o.currentVersion = [] { return std::string("0.1.0"); };
        o.installKind = [] { return update::InstallKind::userArchive; };
        // Returns info as it is when check runs, so a later notifier.check() sees edits to
        // script.info.
        o.check = [this] { return info; };
        o.download = [this](const UpdateInfo&, const UpdateOperations::Progress& progress) {
            // Reports a quarter of the download before it blocks.
            progress(524288, 2097152);
            latch.pass();
            // Only after the release: a set fail turns the download into an error.
            if (fail) throw std::runtime_error("Download failed: HTTP 404");
            return std::filesystem::path("/staging/release.tar.gz");
        };
        o.extract = [](const std::filesystem::path&) { return std::filesystem::path("/opt/korvessa.new"); };
        o.launchInstaller = [](const std::filesystem::path&) {};
        return o;
    }
};

TEST_F(PagesTest, UpdatesPage_OfferProgressAndQuit) {
    ScriptedUpdate script;
    UpdateNotifier notifier(context(), script.operations());
    UpdatesPage page(&notifier, [&script] { ++script.quits; });
    notifier.open();
    // The install button appears only once the check result has reached the page, so the other
    // fields are read after that.
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.installButton()->isVisibleTo(&page); }));
    EXPECT_EQ(page.currentValue()->text(), "0.1.0");
    EXPECT_EQ(page.latestValue()->text(), "0.2.0");
    EXPECT_TRUE(page.forcePill()->isVisibleTo(&page));
    EXPECT_EQ(page.forcePill()->text(), "This is a required update");
    EXPECT_EQ(page.notesLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.notesLabel()->text().contains("<b>HTML</b>"));
    EXPECT_FALSE(page.upToDateLabel()->isVisibleTo(&page));

    page.installButton()->click();
    // 524288 / 1024 = 512 and 2097152 / 1024 = 2048 KB; on a bar scaled to 1000, 524288 * 1000 /
    // 2097152 = 250.
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.progressText()->text() == "512 / 2048 KB"; }));
    EXPECT_EQ(page.progressBar()->maximum(), 1000);
    EXPECT_EQ(page.progressBar()->value(), 250);
    EXPECT_FALSE(page.installButton()->isEnabled());
    EXPECT_EQ(page.installButton()->text(), "Downloading…");
    // The download now returns its path; extract and launchInstaller return at once, so the page
    // moves on to its installing dialog.
    script.latch.release();
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.installingDialog() != nullptr; }));
    EXPECT_EQ(page.installButton()->text(), "Installing, the app will restart…");
    page.installingDialog()->reject();  // neither Escape nor a click outside closes it
    EXPECT_TRUE(page.installingDialog()->isVisible());
    EXPECT_EQ(script.quits, 0);
    // The quit callback runs only after kQuitDelayMs, so the wait allows 3000 ms beyond that.
    ASSERT_TRUE(AppHarness::waitFor([&] { return script.quits == 1; }, UpdatesPage::kQuitDelayMs + 3000));
}

TEST_F(PagesTest, UpdatesPage_UpToDateAndFailedDownload) {
    ScriptedUpdate script;
    // available = false makes the first check end in the up-to-date state.
    script.info.available = false;
    UpdateNotifier notifier(context(), script.operations());
    UpdatesPage page(&notifier, [&script] { ++script.quits; });
    notifier.open();
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.upToDateLabel()->isVisibleTo(&page); }));
    EXPECT_TRUE(page.upToDateLabel()->text().endsWith("Your app is up to date."));
    EXPECT_FALSE(page.installButton()->isVisibleTo(&page));

    // An offer without a size: the bar cannot tell how far it is.
    script.info = test::sampleUpdate();
    script.info.size = 0;
    script.fail = true;
    // A second check on the same notifier picks up the edited offer.
    notifier.check();
    // Both must hold before the click: the new offer is shown and checking has finished.
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.installButton()->isVisibleTo(&page) && page.checkButton()->isEnabled(); }));
    page.installButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.progressBar()->isVisibleTo(&page); }));
    EXPECT_EQ(page.progressBar()->maximum(), 0);  // indeterminate
    // The download now throws, so the page shows the error and puts the button back to its first
    // text and state without quitting.
    script.latch.release();
    ASSERT_TRUE(AppHarness::waitFor([&] { return page.errorLabel()->isVisibleTo(&page); }));
    EXPECT_EQ(page.errorLabel()->text(), "Download failed: HTTP 404");
    EXPECT_TRUE(page.installButton()->isEnabled());
    EXPECT_EQ(page.installButton()->text(), "Download and Install");
    EXPECT_EQ(script.quits, 0);
}

}  // namespace
}  // namespace korvessa
