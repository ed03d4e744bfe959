/*
 * Tests the file log repository. It keeps entries in memory and appends each as one JSON line to a
 * per-day file in a private folder, and it queues file writes so log() does not wait for the disk.
 * Each test works in a temporary folder and drives time with ManualClock, whose shared value the
 * repository reads through the Clock it is given. open() builds a repository over the test's logs
 * folder and calls init. init creates the folder and today's file, reloads the two newest log
 * files, and deletes log files older than 14 days. flush forces queued lines to disk before a file
 * is read back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/base/file_util.h"
#include "core/store/file_log_repository.h"
#include "support/temp_dir.h"

namespace korvessa {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct ManualClock {
    // The mutex and the time are shared pointers, so every Clock made by fn sees what set writes,
    // even after this object is copied.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<DateTime> t = std::make_shared<DateTime>(now());
    FileLogRepository::Clock fn() const {
        // Captures the shared pointers by value, so the returned Clock can outlive this
        // ManualClock.
        return [m = mutex, t = t] {
            std::lock_guard lock(*m);
            return *t;
        };
    }
    void set(DateTime v) const {
        std::lock_guard lock(*mutex);
        *t = v;
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits on newlines. A last line with no newline after it is still returned.
std::vector<std::string> linesOf(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(slurp(p));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Keeps only names with the .log extension.
std::set<std::string> logFileNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".log") names.insert(e.path().filename().string());
    return names;
}

// Local midnight at the start of the day `t` falls in.
DateTime startOfDay(DateTime t) { return parseIsoDateTime(formatLocal(t, "yyyy-MM-dd")).value(); }

class FileLogRepositoryTest : public testing::Test {
protected:
    // init runs before the repository is returned, so each test gets one already writing to
    // logsDir().
    std::unique_ptr<FileLogRepository> open() {
        auto repo = std::make_unique<FileLogRepository>([d = logsDir()] { return d.string(); }, clock.fn());
        repo->init();
        return repo;
    }
    fs::path logsDir() const { return tmp.path() / "support" / "logs"; }
    // Uses the real current time, not the manual clock. The two differ only when a test moves the
    // clock to another day.
    fs::path todayFile() const { return logsDir() / dailyLogFileName(now()); }
    void writeLogFile(const std::string& name, const std::string& content) {
        createPrivateDirectories(logsDir());
        std::ofstream(logsDir() / name, std::ios::binary) << content;
    }

    test::TempDir tmp;
    ManualClock clock;
};

TEST_F(FileLogRepositoryTest, Init_CreatesPrivateFolderAndTodaysFile) {
    FileLogRepository repo([d = logsDir()] { return d.string(); }, clock.fn());
    // There is no directory before init.
    EXPECT_FALSE(repo.directoryPath());
    repo.init();
    EXPECT_EQ(repo.directoryPath(), logsDir().string());

    struct stat st {};
    ASSERT_EQ(::stat(logsDir().c_str(), &st), 0);
    // Folder mode 0700 and file mode 0600 leave the logs to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(todayFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // init creates today's file empty before anything is logged.
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileLogRepositoryTest, Log_AppendsOneJsonLinePerEntry) {
    auto repo = open();
    repo->log(LogLevel::warning, "signing", "Signature level T requires a TSA URL.");
    repo->log(LogLevel::error, "tokens", "C_Login failed: 0xa0", std::string("slot-0"));
    // flush makes sure both queued lines are in the file before it is read.
    repo->flush();

    const auto lines = linesOf(todayFile());
    ASSERT_EQ(lines.size(), 2u);
    const auto first = LogEntry::fromJsonLine(lines[0]).value();
    EXPECT_EQ(first.level, LogLevel::warning);
    EXPECT_EQ(first.source, "signing");
    EXPECT_EQ(first.message, "Signature level T requires a TSA URL.");
    EXPECT_FALSE(first.details);
    // An absent details value is left out of the line altogether.
    EXPECT_EQ(lines[0].find("\"details\""), std::string::npos);
    const auto second = LogEntry::fromJsonLine(lines[1]).value();
    EXPECT_EQ(second.details, "slot-0");
    // Each entry gets a 36-character id of its own.
    EXPECT_EQ(second.id.size(), 36u);
    EXPECT_NE(first.id, second.id);
}

TEST_F(FileLogRepositoryTest, Log_BeforeInit_KeepsEntriesInMemoryOnly) {
    FileLogRepository repo([d = logsDir()] { return d.string(); }, clock.fn());
    repo.log(LogLevel::info, "app", "early");
    EXPECT_EQ(repo.getEntries().size(), 1u);
    // Before init, the entry is kept in memory only and no folder is created.
    EXPECT_FALSE(fs::exists(logsDir()));
}

TEST_F(FileLogRepositoryTest, Memory_KeepsTheNewest2000) {
    auto repo = open();
    DateTime t = now();
    // 2001 entries, each one millisecond after the last: one more than the memory cap.
    for (int i = 0; i <= 2000; ++i) {
        clock.set(t + std::chrono::milliseconds(i));
        repo->log(LogLevel::info, "app", "entry " + std::to_string(i));
    }
    const auto entries = repo->getEntries();
    ASSERT_EQ(entries.size(), 2000u);
    // Newest first. Entry 0, the oldest, was dropped.
    EXPECT_EQ(entries.front().message, "entry 2000");
    EXPECT_EQ(entries.back().message, "entry 1");
    // The file is not capped: it is the full record of the day.
    repo->flush();
    EXPECT_EQ(linesOf(todayFile()).size(), 2001u);
}

TEST_F(FileLogRepositoryTest, GetEntries_FiltersByMinimumLevel_NewestFirst) {
    auto repo = open();
    const DateTime t = now();
    // Logged in this order, one second apart, so the newest is info.
    const LogLevel levels[] = {LogLevel::error, LogLevel::debug, LogLevel::warning, LogLevel::info};
    for (int i = 0; i < 4; ++i) {
        clock.set(t + std::chrono::seconds(i));
        repo->log(levels[i], "app", std::string(name(levels[i])));
    }
    struct Case {
        std::optional<LogLevel> filter;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, {"info", "warning", "debug", "error"}},
        {LogLevel::debug, {"info", "warning", "debug", "error"}},
        {LogLevel::info, {"info", "warning", "error"}},
        {LogLevel::warning, {"warning", "error"}},
        {LogLevel::error, {"error"}},
    };
    // A filter keeps entries at its level or above, in the order debug < info < warning < error.
    // No filter keeps everything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter ? std::string(name(*c.filter)) : "none");
        std::vector<std::string> got;
        for (const auto& e : repo->getEntries(c.filter)) got.push_back(e.message);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FileLogRepositoryTest, GetEntries_SortsByTime_NotByArrival) {
    auto repo = open();
    const DateTime t = now();
    clock.set(t);
    repo->log(LogLevel::info, "app", "later");
    clock.set(t - 1h);  // the system clock was set back
    repo->log(LogLevel::info, "app", "earlier");
    clock.set(t);
    repo->log(LogLevel::info, "app", "same time, added last");
    std::vector<std::string> got;
    for (const auto& e : repo->getEntries()) got.push_back(e.message);
    // Sorted by timestamp, newest first. Of the two entries with equal times, the one added later
    // comes first.
    EXPECT_EQ(got, (std::vector<std::string>{"same time, added last", "later", "earlier"}));
}

TEST_F(FileLogRepositoryTest, Reload_SkipsDamagedLinesAndFillsMissingFields) {
    const std::string today = dailyLogFileName(now());
    // Besides one full entry, the file holds blank lines, a bare message, non-JSON text, a JSON
    // array, invalid UTF-8, an unknown level with a bad timestamp, and an unterminated last line.
    writeLogFile(today,
                 "{\"id\":\"e1\",\"ts\":\"2020-01-02T03:04:05.006\",\"level\":\"error\",\"source\":\"signing\","
                 "\"message\":\"full\",\"details\":\"d\",\"stack\":\"s\"}\n"
                 "\n"
                 "   \t \n"
                 "{\"message\":\"only a message\"}\n"
                 "this is not json\n"
                 "[1,2,3]\n"
                 "{\"message\":\"bad utf-8 \xC3\x28\"}\n"
                 "{\"level\":\"fatal\",\"message\":\"unknown level\",\"ts\":\"yesterday\"}\n"
                 "{\"message\":\"cut off by a cra");
    // Taken before init, so a timestamp filled in at load time can be checked as not earlier.
    const DateTime before = now();
    auto repo = open();
    auto entries = repo->getEntries();
    std::map<std::string, LogEntry> byMessage;
    for (auto& e : entries) byMessage[e.message] = e;
    // Three entries survive: the full one, the bare message and the unknown level. The blank,
    // non-object, invalid UTF-8 and cut-off lines are dropped.
    ASSERT_EQ(byMessage.size(), 3u);

    const auto& full = byMessage.at("full");
    EXPECT_EQ(full.id, "e1");
    EXPECT_EQ(full.level, LogLevel::error);
    EXPECT_EQ(full.source, "signing");
    EXPECT_EQ(full.details, "d");
    EXPECT_EQ(full.stack, "s");
    EXPECT_EQ(formatIsoLocal(full.timestamp), "2020-01-02T03:04:05.006");

    const auto& bare = byMessage.at("only a message");
    // A missing level becomes info, a missing source becomes empty, and a missing id or timestamp
    // is filled in.
    EXPECT_EQ(bare.level, LogLevel::info);
    EXPECT_EQ(bare.source, "");
    EXPECT_EQ(bare.id.size(), 36u);
    EXPECT_GE(bare.timestamp, before);
    EXPECT_FALSE(bare.details);

    // An unknown level is read as info, and a timestamp that cannot be parsed does not drop the
    // line.
    EXPECT_EQ(byMessage.at("unknown level").level, LogLevel::info);
}

TEST_F(FileLogRepositoryTest, Reload_EntryLoggedAfterACutOffLine_Survives) {
    // The file ends without a newline, so the next entry must not be glued onto the broken line.
    writeLogFile(dailyLogFileName(now()), "{\"message\":\"cut off by a cra");
    {
        auto repo = open();
        repo->log(LogLevel::info, "app", "after the crash");
    }
    auto reopened = open();
    const auto entries = reopened->getEntries();
    // Only the new entry reads back; the cut-off line stays unreadable.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "after the crash");
}

TEST_F(FileLogRepositoryTest, Reload_ReadsOnlyTheTwoNewestFilesByName) {
    const DateTime t = now();
    // Four daily files, from today back to three days ago.
    for (int daysAgo = 0; daysAgo < 4; ++daysAgo) {
        const DateTime day = t - std::chrono::hours(24 * daysAgo);
        writeLogFile(dailyLogFileName(day), "{\"message\":\"" + std::to_string(daysAgo) + " days ago\"}\n");
    }
    // Not a log file and not a file: neither is read nor in the way.
    writeLogFile("notes.txt", "{\"message\":\"not a log\"}\n");
    // A folder with a .log name must not stop the reload.
    fs::create_directory(logsDir() / "korvessa-zzzz.log");

    auto repo = open();
    std::set<std::string> messages;
    for (const auto& e : repo->getEntries()) messages.insert(e.message);
    // Only the two newest names are read: today's and yesterday's.
    EXPECT_EQ(messages, (std::set<std::string>{"0 days ago", "1 days ago"}));
}

TEST_F(FileLogRepositoryTest, Init_DeletesFilesLastModifiedMoreThan14DaysAgo) {
    const DateTime t = now();
    // The names say nothing here: only the modification time counts.
    writeLogFile("korvessa-old.log", "{\"message\":\"old\"}\n");
    writeLogFile("korvessa-recent.log", "{\"message\":\"recent\"}\n");
    writeLogFile("old-but-not-a-log.txt", "x");
    auto setAge = [&](const char* name, std::chrono::hours age) {
        // Sets the file's modification time to t minus the given age.
        fs::last_write_time(logsDir() / name, std::chrono::file_clock::from_sys(t - age));
    };
    setAge("korvessa-old.log", 24h * 15);
    setAge("korvessa-recent.log", 24h * 13);
    setAge("old-but-not-a-log.txt", 24h * 30);

    auto repo = open();
    // The 15-day-old log is gone and the 13-day-old log stays. A non-.log file stays even at 30
    // days.
    EXPECT_FALSE(fs::exists(logsDir() / "korvessa-old.log"));
    EXPECT_TRUE(fs::exists(logsDir() / "korvessa-recent.log"));
    EXPECT_TRUE(fs::exists(logsDir() / "old-but-not-a-log.txt"));
    const auto entries = repo->getEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The deleted file's entry is not loaded either.
    EXPECT_EQ(entries[0].message, "recent");
}

TEST_F(FileLogRepositoryTest, Log_AcrossMidnight_RollsToTheNewDaysFile) {
    // The next local midnight. The entries fall half a second either side of it.
    const DateTime midnight = startOfDay(now()) + 24h;
    clock.set(midnight - 500ms);
    auto repo = open();
    repo->log(LogLevel::info, "app", "before midnight");
    clock.set(midnight + 500ms);
    repo->log(LogLevel::info, "app", "after midnight");
    repo->flush();

    // Each entry went to the file named for its own day, so the file is chosen per entry, not once
    // at init.
    const auto before = linesOf(logsDir() / dailyLogFileName(midnight - 500ms));
    const auto after = linesOf(logsDir() / dailyLogFileName(midnight + 500ms));
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(LogEntry::fromJsonLine(before[0])->message, "before midnight");
    EXPECT_EQ(LogEntry::fromJsonLine(after[0])->message, "after midnight");
}

TEST_F(FileLogRepositoryTest, Clear_LeavesOneEmptyFileForToday) {
    // Yesterday's file must be removed by clear as well.
    writeLogFile(dailyLogFileName(now() - 24h), "{\"message\":\"yesterday\"}\n");
    auto repo = open();
    repo->log(LogLevel::error, "app", "today");
    repo->clear();

    EXPECT_TRUE(repo->getEntries().empty());
    EXPECT_EQ(logFileNames(logsDir()), std::set<std::string>{dailyLogFileName(now())});
    EXPECT_EQ(fs::file_size(todayFile()), 0u);

    // The repository stays usable and writes to the new file.
    repo->log(LogLevel::info, "app", "after clear");
    repo->flush();
    EXPECT_EQ(linesOf(todayFile()).size(), 1u);
}

TEST_F(FileLogRepositoryTest, Init_UnusableFolder_LogsInMemoryAndCanRetry) {
    // A regular file where a folder should be: nothing can be created there.
    std::ofstream(tmp.path() / "blocker") << "x";
    std::atomic<int> calls{0};
    const fs::path good = logsDir();
    FileLogRepository repo(
        [&]() -> std::string {
            // The first call gives the blocked path, the second throws, and the third gives a
            // usable folder. The call count shows that init stops asking once it has succeeded.
            switch (calls++) {
                case 0: return (tmp.path() / "blocker" / "logs").string();
                case 1: throw std::runtime_error("no support folder");
                default: return good.string();
            }
        },
        clock.fn());
    repo.init();
    EXPECT_FALSE(repo.isInitialized());
    EXPECT_FALSE(repo.directoryPath());
    repo.log(LogLevel::info, "app", "kept in memory");
    EXPECT_EQ(repo.getEntries().size(), 1u);
    // With no folder, clear only empties memory and must not fail.
    repo.clear();  // no folder: only memory

    repo.init();
    EXPECT_FALSE(repo.isInitialized());
    repo.init();
    EXPECT_TRUE(repo.isInitialized());
    EXPECT_EQ(repo.directoryPath(), good.string());
    repo.init();  // runs once after success
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(FileLogRepositoryTest, Reload_UnreadableOrBinaryFiles_AreSkipped) {
    std::string garbage(4096, '\0');
    // Each byte is (i*131) mod 256, filling yesterday's file with binary data that includes zero
    // bytes.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131) & 0xFF);
    writeLogFile(dailyLogFileName(now() - 24h), garbage);
    // 3 << 20 is 3 MiB of '{' on a single line, followed by one valid line. The huge line is
    // skipped and reading goes on to the next.
    writeLogFile(dailyLogFileName(now()), std::string(3 << 20, '{') + "\n{\"message\":\"after a huge line\"}\n");
    auto repo = open();
    const auto entries = repo->getEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "after a huge line");
}

TEST_F(FileLogRepositoryTest, Log_FromTwoThreads_KeepsEveryEntryAndWholeLines) {
    auto repo = open();
    constexpr int kPerThread = 500;
    // Each line is over 200 bytes, so writes from the two threads that mixed together would split
    // lines.
    auto worker = [&](const std::string& source) {
        for (int i = 0; i < kPerThread; ++i)
            repo->log(LogLevel::info, source, source + " " + std::to_string(i) + " " + std::string(200, 'x'));
    };
    std::thread a(worker, "a");
    std::thread b(worker, "b");
    a.join();
    b.join();
    repo->flush();

    EXPECT_EQ(repo->getEntries().size(), 2u * kPerThread);
    const auto lines = linesOf(todayFile());
    // Every line parses and every id is distinct, so no entry was lost or torn.
    ASSERT_EQ(lines.size(), 2u * kPerThread);
    std::set<std::string> ids;
    for (const auto& line : lines) {
        const auto e = LogEntry::fromJsonLine(line);
        ASSERT_TRUE(e) << line;
        ASSERT_TRUE(e->source == "a" || e->source == "b");
        ids.insert(e->id);
    }
    EXPECT_EQ(ids.size(), 2u * kPerThread);
}

TEST_F(FileLogRepositoryTest, Log_WhileTheFileTakesNothing_ReturnsAndTheLinesFollowInOrder) {
    // Today's file is a FIFO that nobody reads: once its buffer is full a
    // write() waits, as one does behind a disk busy with a large signed file.
    // The window's thread logs, so log() must not wait with it.
    createPrivateDirectories(logsDir());
    ASSERT_EQ(::mkfifo(todayFile().c_str(), 0600), 0);
    // Two names sorted after today's, so the reload reads them, not the FIFO.
    writeLogFile("zz-1.log", "");
    writeLogFile("zz-2.log", "");
    auto repo = open();

    constexpr int kLines = 1000;  // about 300 KiB of lines, several pipe buffers
    std::promise<void> logged;
    auto loggedFuture = logged.get_future();
    std::thread logger([&] {
        for (int i = 0; i < kLines; ++i)
            repo->log(LogLevel::info, "app", "line " + std::to_string(i) + std::string(200, '.'));
        logged.set_value();
    });
    // Waits up to 20 s for all lines to be logged while nobody reads the FIFO. A log() that
    // blocked on the file would miss this.
    const bool returned = loggedFuture.wait_for(20s) == std::future_status::ready;

    // Reading the FIFO lets the writer go on (and a logger stuck in write(),
    // so the test ends either way). It ends when the repository closes it.
    std::vector<std::string> messages;
    std::thread reader([&] {
        // Reads until end of file, which comes only once the repository closes its end.
        const int fd = ::open(todayFile().c_str(), O_RDONLY | O_CLOEXEC);
        std::string data;
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<std::size_t>(n));
        if (fd >= 0) ::close(fd);
        std::istringstream in(data);
        for (std::string line; std::getline(in, line);)
            messages.push_back(LogEntry::fromJsonLine(line).value().message);
    });
    logger.join();
    EXPECT_TRUE(returned) << "log() waited for the file";
    EXPECT_EQ(repo->getEntries().size(), std::size_t{kLines});
    repo.reset();  // writes what is still queued, then closes the FIFO
    reader.join();
    ASSERT_EQ(messages.size(), std::size_t{kLines});
    for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(messages[static_cast<std::size_t>(i)].starts_with("line " + std::to_string(i) + ".")) << i;
}

TEST(LogExport, Text_OldestFirstWithPaddedLevels) {
    const std::string day = formatLocal(now(), "yyyy-MM-dd");
    auto at = [&](const char* time) { return parseIsoDateTime(day + "T" + time).value(); };
    // Newest first, as the logs screen holds them.
    const std::vector<LogEntry> entries = {
        {"4", at("09:00:03.000"), LogLevel::error, "verify", "Verification failed: x", "more", "trace"},
        {"3", at("09:00:02.250"), LogLevel::warning, "tokens", "warned", std::nullopt, std::nullopt},
        {"2", at("09:00:01.007"), LogLevel::info, "app", "Korvessa started", std::nullopt, std::nullopt},
        {"1", at("09:00:00.000"), LogLevel::debug, "app", "debugging", "only details", std::nullopt},
    };
    // Oldest first, with levels padded to seven characters, the width of WARNING. Details and
    // stack follow on indented lines.
    const std::string expected = day + " 09:00:00.000 [DEBUG  ] [app] debugging\n"
                                 "    details: only details\n" +
                                 day + " 09:00:01.007 [INFO   ] [app] Korvessa started\n" +
                                 day + " 09:00:02.250 [WARNING] [tokens] warned\n" +
                                 day + " 09:00:03.000 [ERROR  ] [verify] Verification failed: x\n"
                                 "    details: more\n"
                                 "    stack: trace\n";
    EXPECT_EQ(exportText(entries), expected);
    // No entries give empty text.
    EXPECT_EQ(exportText({}), "");
}

TEST_F(FileLogRepositoryTest, ExportTo_WritesTheTextOrReportsWhyNot) {
    auto repo = open();
    repo->log(LogLevel::info, "app", "exported");
    const auto target = tmp.path() / exportFileName(now());
    // The export uses the same text form as exportText.
    ASSERT_TRUE(repo->exportTo(target.string(), repo->getEntries()));
    EXPECT_NE(slurp(target).find("[INFO   ] [app] exported\n"), std::string::npos);

    const auto failed = repo->exportTo((tmp.path() / "missing" / "x.log").string(), repo->getEntries());
    ASSERT_TRUE(failed.isFailure());
    // The failure message mentions the folder that does not exist.
    EXPECT_NE(failed.exception().message().find("missing"), std::string::npos);
}

TEST(LogExport, FileName_HasTheProposedForm) {
    const std::string name = exportFileName(now());
    // 37 characters: a 14-character prefix, a 10-character date, an underscore at index 24, an
    // 8-character time and ".log".
    ASSERT_EQ(name.size(), std::string("korvessa-logs_yyyy-MM-dd_HH-mm-ss.log").size());
    EXPECT_EQ(name.substr(0, 14), "korvessa-logs_");
    EXPECT_EQ(name[24], '_');
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
}

}  // namespace
}  // namespace korvessa
