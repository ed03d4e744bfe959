#include "core/store/file_log_repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>

#include "core/base/bytes.h"
#include "core/base/file_util.h"
#include "core/base/platform_paths.h"
#include "core/base/uuid.h"
#include "core/domain/enums.h"

namespace korvessa {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrefix = "korvessa-";
constexpr const char* kSuffix = ".log";
constexpr std::size_t kLabelWidth = 7;
// A reloaded line longer than this is damage, not an entry: it is skipped
// without being held whole in memory.
constexpr std::size_t kMaxLineBytes = 1 << 20;

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<DateTime> modificationTime(const fs::path& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::time_point_cast<DateTime::duration>(std::chrono::file_clock::to_sys(t));
}

// Calls `onLine` for every line of the file (without its line break), reading
// in blocks; overlong lines are dropped. False when the file cannot be read.
template <class F>
bool forEachLine(const std::string& path, F&& onLine) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string line;
    bool overlong = false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            const auto part = chunk.substr(0, nl);
            if (!overlong && line.size() + part.size() <= kMaxLineBytes)
                line.append(part);
            else
                overlong = true;
            if (nl == std::string_view::npos) break;
            if (!overlong) onLine(line);
            line.clear();
            overlong = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    ::close(fd);
    if (ok && !overlong && !line.empty()) onLine(line);
    return ok;
}

}  // namespace

std::string dailyLogFileName(DateTime at) { return kPrefix + formatLocal(at, "yyyy-MM-dd") + kSuffix; }

std::string exportFileName(DateTime at) { return "korvessa-logs_" + formatLocal(at, "yyyy-MM-dd_HH-mm-ss") + ".log"; }

std::string exportText(const std::vector<LogEntry>& entries) {
    // The entries arrive newest first; reversing before the stable sort keeps
    // entries of the same instant in the order they were logged.
    std::vector<LogEntry> sorted(entries.rbegin(), entries.rend());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.timestamp < b.timestamp; });
    std::string out;
    for (const LogEntry& e : sorted) {
        std::string levelLabel(label(e.level));
        if (levelLabel.size() < kLabelWidth) levelLabel.append(kLabelWidth - levelLabel.size(), ' ');
        out += formatLocal(e.timestamp, "yyyy-MM-dd HH:mm:ss.SSS");
        out += " [" + levelLabel + "] [" + e.source + "] " + e.message + "\n";
        if (e.details) out += "    details: " + *e.details + "\n";
        if (e.stack) out += "    stack: " + *e.stack + "\n";
    }
    return out;
}

FileLogRepository::FileLogRepository()
    : FileLogRepository([] { return paths::logsDir(hostPlatform(), processEnvironment()); }) {}

FileLogRepository::FileLogRepository(FolderResolver logsFolder, Clock clock)
    : m_resolveFolder(std::move(logsFolder)), m_clock(std::move(clock)) {}

FileLogRepository::~FileLogRepository() {
    // The lines still queued are written before the file closes.
    m_writer.stop();
    _closeStream();
}

void FileLogRepository::init() {
    std::lock_guard lock(m_mutex);
    if (m_initialized) return;
    m_initialized = true;
    // Nothing is queued yet (lines are queued only once the folder is
    // known), so the writer is idle and this lock is not waited for.
    std::lock_guard fileLock(m_fileMutex);
    try {
        const std::string folder = m_resolveFolder();
        if (folder.empty() || !createPrivateDirectories(folder)) throw std::runtime_error("no logs folder");
        m_folder = folder;
        _prune();
        _loadRecent();
        _roll(m_clock());
    } catch (...) {
        _closeStream();
        m_folder.reset();
        m_day.clear();
        m_file.clear();
        m_initialized = false;
    }
}

bool FileLogRepository::isInitialized() const {
    std::lock_guard lock(m_mutex);
    return m_initialized;
}

std::optional<std::string> FileLogRepository::directoryPath() const {
    std::lock_guard lock(m_mutex);
    return m_folder;
}

void FileLogRepository::log(LogLevel level, const std::string& source, const std::string& message,
                            const std::optional<std::string>& details) {
    try {
        LogEntry e;
        e.id = uuidV4();
        e.level = level;
        e.source = source;
        e.message = message;
        e.details = details;
        std::lock_guard lock(m_mutex);
        // The time is taken under the lock so that memory order, file order
        // and time order agree when several threads log at once.
        e.timestamp = m_clock();
        if (m_folder) {
            m_writer.submit([this, e] {
                try {
                    _append(e.timestamp, e.toJsonLine() + "\n");
                } catch (...) {
                }
            });
        }
        m_entries.push_back(std::move(e));
        _cap();
    } catch (...) {
        // Logging never fails its caller.
    }
}

std::vector<LogEntry> FileLogRepository::getEntries(std::optional<LogLevel> minimum) const {
    std::vector<LogEntry> out;
    {
        std::lock_guard lock(m_mutex);
        out.reserve(m_entries.size());
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
            if (!minimum || indexOf(it->level) >= indexOf(*minimum)) out.push_back(*it);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.timestamp > b.timestamp; });
    return out;
}

void FileLogRepository::clear() {
    std::future<void> done;
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        if (!m_folder) return;
        // Behind the lines already queued, which it deletes with their file;
        // a line logged from now on goes to the new file.
        done = m_writer.submit([this, t = m_clock()] { _deleteFilesAndReopen(t); });
    }
    if (done.valid()) done.wait();
}

void FileLogRepository::flush() {
    if (m_writer.onQueue()) return;
    // The queue runs in order: once this empty job has run, so has every
    // line queued before it. A stopped queue answers at once.
    auto done = m_writer.submit([] {});
    if (done.valid()) done.wait();
}

void FileLogRepository::_deleteFilesAndReopen(DateTime t) {
    std::lock_guard lock(m_fileMutex);
    _closeStream();
    for (const auto& path : _logFiles()) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    m_day.clear();
    m_file.clear();
    try {
        _roll(t);
    } catch (...) {
    }
}

Result<> FileLogRepository::exportTo(const std::string& path, const std::vector<LogEntry>& entries) {
    flush();
    try {
        writeFileText(path, exportText(entries));
        return Result<>::ok();
    } catch (const std::exception& e) {
        return AppException(e.what());
    }
}

std::vector<std::string> FileLogRepository::_logFiles() const {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(*m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        const std::string path = it->path().string();
        if (endsWith(path, kSuffix)) files.push_back(path);
    }
    return files;
}

void FileLogRepository::_prune() {
    const DateTime cutoff = m_clock() - kRetention;
    for (const auto& path : _logFiles()) {
        const auto modified = modificationTime(path);
        if (modified && *modified < cutoff) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
}

void FileLogRepository::_loadRecent() {
    auto files = _logFiles();
    std::sort(files.begin(), files.end());
    // With the date in the name, the last two by name are the two newest days.
    if (files.size() > 2) files.erase(files.begin(), files.end() - 2);
    for (const auto& path : files) _loadFile(path);
}

void FileLogRepository::_loadFile(const std::string& path) {
    forEachLine(path, [this](const std::string& line) {
        try {
            if (trim(line).empty()) return;
            auto entry = LogEntry::fromJsonLine(line);
            if (!entry) return;
            m_entries.push_back(std::move(*entry));
            _cap();
        } catch (...) {
            // A damaged line is lost; the rest of the file still loads.
        }
    });
}

void FileLogRepository::_cap() {
    while (m_entries.size() > kMaxEntries) m_entries.pop_front();
}

void FileLogRepository::_roll(DateTime t) {
    const std::string day = formatLocal(t, "yyyy-MM-dd");
    if (day == m_day && m_fd >= 0) return;
    _closeStream();
    if (!m_folder) return;
    m_day = day;
    m_file = *m_folder + "/" + kPrefix + day + kSuffix;
    m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) return;
    // A line cut short (a crash in the middle of a write) would otherwise run
    // into the next entry and take it down with it on reload.
    struct stat st {};
    char last = '\n';
    if (::fstat(m_fd, &st) == 0 && st.st_size > 0 && ::pread(m_fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        writeAll(m_fd, "\n");
}

void FileLogRepository::_append(DateTime t, const std::string& line) {
    std::lock_guard lock(m_fileMutex);
    _roll(t);
    if (m_fd < 0) return;
    writeAll(m_fd, line);
}

void FileLogRepository::_closeStream() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace korvessa
