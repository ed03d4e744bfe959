/*
 * Tests LogsScreen against a fake platform that answers its save, confirm and open-folder calls
 * and counts each one. The fixture logs four entries at different levels, builds the screen and
 * waits for four list rows. Each test then works the filter, export, delete and folder controls
 * and checks the rows, the exported file, the snack bar and which buttons stay enabled. A last
 * test uses a harness built without a log folder.
 */
#include "ui/screens/logs_screen.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/qt_log_notifier.h"
#include "support/app_harness.h"
#include "ui/components/empty_state.h"
#include "ui/components/snack_bar.h"

namespace korvessa {
namespace {

using test::AppHarness;

// The platform of the screen, recorded and answered by the test.
struct FakePlatform {
    // Path handed back by the save dialog. Empty stands for a cancelled dialog.
    QString saveAnswer;
    bool confirmAnswer = false;
    int saveAsked = 0;
    int confirmAsked = 0;
    QStringList opened;
    // Last file name the screen proposed in the save dialog.
    QString proposed;

    LogsScreen::Platform platform() {
        LogsScreen::Platform p;
        // The lambdas capture this, so the FakePlatform must outlive the screen. The fixture
        // declares m_fake first, so it is destroyed last.
        p.chooseSaveFile = [this](QWidget*, const QString&, const QString& name) {
            ++saveAsked;
            proposed = name;
            return saveAnswer;
        };
        p.confirm = [this](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            ++confirmAsked;
            return confirmAnswer;
        };
        p.openFolder = [this](const QString& folder) { opened << folder; };
        return p;
    }
};

class LogsScreenTest : public testing::Test {
protected:
    void SetUp() override {
        AppSettings s;
        s.languageCode = "en";
        m_app = std::make_unique<AppHarness>(s);
        log().addLog(LogLevel::info, "app", "first");
        log().addLog(LogLevel::warning, "verify", "second");
        log().addLog(LogLevel::debug, "tokens", "third");
        log().addLog(LogLevel::error, "signing", "fourth");
        m_screen = std::make_unique<LogsScreen>(m_app->services().log(), m_fake.platform());
        // The list fills asynchronously, so SetUp waits for all four rows. A timeout is not
        // checked here.
        AppHarness::waitFor([this] { return rows() == 4; });
    }
    LogNotifier& log() { return *m_app->log(); }
    int rows() const { return m_screen->list()->model()->rowCount(); }
    QString row(int i) const { return m_screen->list()->model()->index(i, 0).data().toString(); }

    FakePlatform m_fake;
    std::unique_ptr<AppHarness> m_app;
    std::unique_ptr<LogsScreen> m_screen;
};

TEST_F(LogsScreenTest, Filter_Warning_ListsAndExportsOnlyWarningsAndErrors) {
    // Index -1 means no level is chosen, and the combo shows its placeholder.
    EXPECT_EQ(m_screen->filter()->currentIndex(), -1);  // the "All Levels" hint
    EXPECT_EQ(m_screen->filter()->placeholderText(), "All Levels");
    m_screen->filter()->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand, as a user's pick
    // would emit it.
    emit m_screen->filter()->activated(3);  // WARNING
    // The warning filter keeps warnings and errors: 2 of the 4 entries.
    ASSERT_TRUE(AppHarness::waitFor([this] { return rows() == 2; }));
    EXPECT_TRUE(row(0).contains("ERROR [signing] fourth"));  // newest first
    EXPECT_TRUE(row(1).contains("WARNING [verify] second"));

    const QString path = m_app->dir().filePath("export.log");
    m_fake.saveAnswer = path;
    m_screen->exportLogs();
    EXPECT_TRUE(m_fake.proposed.startsWith("korvessa-logs_"));
    EXPECT_TRUE(m_fake.proposed.endsWith(".log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(text.contains("first"));
    EXPECT_FALSE(text.contains("third"));
    // The list shows newest first, but the export writes oldest first.
    EXPECT_LT(text.indexOf("second"), text.indexOf("fourth"));  // oldest first
    auto* bar = m_screen->findChild<SnackBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), "Logs exported: export.log");

    // Choosing index 0 clears the filter and puts the combo back on its placeholder.
    emit m_screen->filter()->activated(0);  // All
    EXPECT_TRUE(AppHarness::waitFor([this] { return rows() == 4; }));
    EXPECT_EQ(m_screen->filter()->currentIndex(), -1);
}

TEST_F(LogsScreenTest, Export_Cancelled_WritesAndShowsNothing) {
    m_fake.saveAnswer.clear();
    m_screen->exportLogs();
    EXPECT_EQ(m_fake.saveAsked, 1);
    EXPECT_EQ(m_screen->findChild<SnackBar*>(), nullptr);
    // No .log file in the folder shows nothing was written.
    EXPECT_TRUE(QDir(m_app->dir().path()).entryList({"*.log"}, QDir::Files).isEmpty());
}

TEST_F(LogsScreenTest, Export_Failure_ShowsTheError) {
    // A path inside a folder that does not exist makes the write fail.
    m_fake.saveAnswer = m_app->dir().filePath("missing-folder/export.log");
    m_screen->exportLogs();
    auto* bar = m_screen->findChild<SnackBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->text().isEmpty());
    EXPECT_FALSE(bar->text().startsWith("Logs exported"));
}

TEST_F(LogsScreenTest, Delete_OnlyOnYes) {
    m_fake.confirmAnswer = false;
    m_screen->deleteButton()->click();
    EXPECT_EQ(m_fake.confirmAsked, 1);
    // A fixed 50 ms wait gives a wrongful delete time to show.
    AppHarness::waitFor([] { return false; }, 50);
    EXPECT_EQ(rows(), 4);

    m_fake.confirmAnswer = true;
    m_screen->deleteButton()->click();
    ASSERT_TRUE(AppHarness::waitFor([this] { return rows() == 0; }));
    EXPECT_TRUE(m_screen->emptyState()->isVisibleTo(m_screen.get()));
    EXPECT_EQ(m_screen->emptyState()->title(), "No Log Entries");
    // Nothing to export or delete; refresh and the filter still work.
    EXPECT_FALSE(m_screen->exportButton()->isEnabled());
    EXPECT_FALSE(m_screen->deleteButton()->isEnabled());
    EXPECT_TRUE(m_screen->refreshButton()->isEnabled());
    EXPECT_TRUE(m_screen->filter()->isEnabled());
    // With no rows, exportLogs returns before asking for a file.
    m_screen->exportLogs();
    EXPECT_EQ(m_fake.saveAsked, 0);
}

TEST_F(LogsScreenTest, Folder_OpensTheLogFolder) {
    EXPECT_TRUE(m_screen->pathStrip()->isVisibleTo(m_screen.get()));
    m_screen->folderButton()->click();
    ASSERT_EQ(m_fake.opened.size(), 1);
    // The log folder is "logs" under the harness folder.
    EXPECT_EQ(m_fake.opened.front(), m_app->dir().filePath("logs"));
}

TEST_F(LogsScreenTest, NewEntries_AppearAtTheTop) {
    log().addLog(LogLevel::info, "app", "<img src=x> fifth");
    ASSERT_TRUE(AppHarness::waitFor([this] { return rows() == 5; }));
    // The markup appears in the row as text.
    EXPECT_TRUE(row(0).contains("<img src=x> fifth"));
}

TEST(LogsScreen_NoFolder, HidesThePathAndDisablesOpen) {
    // Without a log folder, the path strip is hidden and opening does nothing, even when called
    // directly.
    AppHarness app(AppSettings{}, /*initLogFolder=*/false);
    FakePlatform fake;
    LogsScreen screen(app.services().log(), fake.platform());
    EXPECT_FALSE(screen.pathStrip()->isVisibleTo(&screen));
    EXPECT_FALSE(screen.folderButton()->isEnabled());
    screen.openFolder();
    EXPECT_TRUE(fake.opened.isEmpty());
}

}  // namespace
}  // namespace korvessa
