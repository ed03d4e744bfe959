#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/serial_queue.h"
#include "core/base/time_format.h"
#include "core/domain/providers.h"

namespace korvessa {

// The diagnostic log: the newest entries in memory for the logs screen, and
// every entry appended as one JSON line to "korvessa-yyyy-MM-dd.log" (local
// date) in the logs folder.
//
// Logging never fails its caller: folder, listing, reading, decoding, opening
// and writing errors are swallowed; before a successful init() (or when the
// folder cannot be written) entries live in memory only. All operations are
// safe to call from several threads at once.
//
// log() touches memory only. The file is written by one writer thread of the
// repository's own, line by line in the order the entries were taken, each
// line with one write() so lines never interleave: the window's thread logs,
// and a disk busy with a large signed file can hold a write() for a quarter
// of a second. flush() waits for the writer; clear() and the destructor let
// it finish what was logged before them.
class FileLogRepository : public LogRepository {
public:
    static constexpr std::size_t kMaxEntries = 2000;
    static constexpr std::chrono::seconds kRetention{14 * 24 * 60 * 60};

    // Resolves the logs folder when init() runs; may throw (init then fails
    // quietly and can be tried again).
    using FolderResolver = std::function<std::string()>;
    using Clock = std::function<DateTime()>;

    // The platform's logs folder (paths::logsDir) and the system clock.
    FileLogRepository();
    explicit FileLogRepository(FolderResolver logsFolder, Clock clock = &korvessa::now);
    ~FileLogRepository() override;
    FileLogRepository(const FileLogRepository&) = delete;
    FileLogRepository& operator=(const FileLogRepository&) = delete;

    // Creates the folder, deletes files older than 14 days, reloads the two
    // newest daily files and opens today's. Runs its body once; a failed run
    // leaves the repository uninitialised so that a later call tries again.
    void init();
    bool isInitialized() const;

    void log(LogLevel level, const std::string& source, const std::string& message,
             const std::optional<std::string>& details = std::nullopt) override;
    // Entries whose level is at least `minimum` (all when absent), newest
    // first; entries with the same time keep the newest-added first.
    std::vector<LogEntry> getEntries(std::optional<LogLevel> minimum = std::nullopt) const override;
    // Empties memory, deletes every ".log" file of the folder and opens a
    // fresh, empty file for today.
    void clear() override;
    // Returns once every line logged before the call is in the file.
    void flush();
    // The logs folder; absent before a successful init().
    std::optional<std::string> directoryPath() const;

    // Flushes, then writes exportText(entries) to `path` (created 0600).
    Result<> exportTo(const std::string& path, const std::vector<LogEntry>& entries);

private:
    void _prune();
    void _loadRecent();
    void _loadFile(const std::string& path);
    // The file side: _append and _deleteFilesAndReopen (the writer thread)
    // take m_fileMutex; init() holds it around _roll.
    void _roll(DateTime t);
    void _append(DateTime t, const std::string& line);
    void _deleteFilesAndReopen(DateTime t);
    void _closeStream();
    void _cap();
    std::vector<std::string> _logFiles() const;

    FolderResolver m_resolveFolder;
    Clock m_clock;

    // Memory and the folder. Taken before m_fileMutex when both are held.
    mutable std::mutex m_mutex;
    std::deque<LogEntry> m_entries;
    // Set only with both locks held, so either lock makes it safe to read.
    std::optional<std::string> m_folder;
    bool m_initialized = false;

    // The open day file. Never held while waiting for m_mutex.
    std::mutex m_fileMutex;
    std::string m_day;
    std::string m_file;
    int m_fd = -1;

    // Jobs are submitted under m_mutex, so the file gets the lines in the
    // order memory got the entries, and a clear after them.
    SerialQueue m_writer;
};

// The export text: entries sorted oldest first, each as
//     yyyy-MM-dd HH:mm:ss.SSS [LEVEL  ] [source] message
//         details: ...
//         stack: ...
// with the level label padded on the right to 7 characters.
std::string exportText(const std::vector<LogEntry>& entries);

// The name proposed for an export: "korvessa-logs_yyyy-MM-dd_HH-mm-ss.log".
std::string exportFileName(DateTime at);

// "korvessa-yyyy-MM-dd.log" for the local day of `at`.
std::string dailyLogFileName(DateTime at);

}  // namespace korvessa
