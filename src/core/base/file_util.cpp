/*
 * Wraps POSIX descriptors for whole-file reads and writes, size-bounded reads, private directory
 * creation and atomic replacement of a file. Reads and writes loop over short transfers and EINTR,
 * and turn errno into a std::system_error that names the path. TemporaryOutput writes to an
 * anonymous O_TMPFILE file when the kernel and /proc allow it, and otherwise to a hidden, uniquely
 * named working copy in the target's folder. Commit renames the file over the target. Each new
 * TemporaryOutput first sweeps its folder of old, unlocked working copies, and the flock held on a
 * live copy keeps that copy out of the sweep.
 */
#include "core/base/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "core/base/uuid.h"

namespace korvessa {
namespace fs = std::filesystem;

bool createPrivateDirectories(const fs::path& dir) noexcept {
    if (dir.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // Parents are created first, recursively; the parent_path() != dir test stops at a root such
    // as "/", whose parent is the root itself.
    if (dir.has_parent_path() && dir.parent_path() != dir && !createPrivateDirectories(dir.parent_path())) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // Covers another process creating the directory between the check and mkdir. EEXIST counts as
    // success only when the name is a directory. Directories that already existed keep their own
    // mode.
    return errno == EEXIST && fs::is_directory(dir, ec);
}

void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

// The descriptor is released before closing, so the handle is empty whatever close returns, and
// the caller receives that result to report a failed close, as writeFileBytes does.
int UniqueFd::close() noexcept { return ::close(release()); }

void throwFileError(std::string_view what, const fs::path& path, int err) {
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + path.string());
}

void writeAll(int fd, ByteView data, const fs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write makes no progress, so it is reported as EIO instead of looping
        // forever.
        if (n <= 0) throwFileError("Cannot write", path, n < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(n));
    }
}

void writeAllAt(int fd, ByteView data, std::uint64_t offset, const fs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwFileError("Cannot write", path, n < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(n));
        // The offset advances by each partial write, so the next pwrite continues where the last
        // one stopped.
        offset += static_cast<std::uint64_t>(n);
    }
}

std::size_t readFull(int fd, std::uint8_t* buffer, std::size_t length, const fs::path& path) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError("Cannot read", path, errno);
        // End of file ends the loop early; callers detect it from a returned count below `length`.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset, const fs::path& path) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError("Cannot read", path, errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void adviseSequentialRead([[maybe_unused]] int fd) noexcept {
    // Darwin has no posix_fadvise; its read-ahead needs no hint for a
    // sequential read.
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

namespace {

// The rest of the file behind `fd`, appended to `out`; an `out` that would
// grow past `maxBytes` throws `tooLarge` instead.
Bytes readToEnd(int fd, const fs::path& path, Bytes out, std::uint64_t maxBytes = UINT64_MAX,
                const std::string& tooLarge = {}) {
    std::uint8_t buf[65536];
    for (;;) {
        const std::size_t n = readFull(fd, buf, sizeof buf, path);
        // The limit is checked before appending, so `out` never exceeds maxBytes, even for a file
        // that grew after its size was checked.
        if (out.size() + n > maxBytes) throw std::runtime_error(tooLarge);
        out.insert(out.end(), buf, buf + n);
        // A short chunk means end of file, because readFull only returns short at EOF; a file of
        // exactly 65536 bytes therefore needs one more, empty read.
        if (n < sizeof buf) return out;
    }
}

}  // namespace

Bytes readFileBytes(const fs::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwFileError("Cannot open", path, errno);
    return readToEnd(fd.get(), path, {});
}

std::string readFileText(const fs::path& path) { return toString(readFileBytes(path)); }

void writeFileBytes(const fs::path& path, ByteView data, unsigned mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) throwFileError("Cannot write", path, errno);
    writeAll(fd.get(), data, path);
    // A failed close is reported like a failed write instead of being lost in the destructor.
    if (fd.close() != 0) throwFileError("Cannot write", path, errno);
}

void requireRegularFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throwFileError("Cannot open", path, errno);
    // stat follows symbolic links, so a link to a regular file passes this check.
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.string());
}

Bytes readRegularFile(const fs::path& path, std::uint64_t maxBytes, const std::string& tooLargeMessage) {
    requireRegularFile(path);
    // O_NONBLOCK keeps open from waiting on a FIFO swapped in after the stat check, and the fstat
    // below rechecks the file that was actually opened.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throwFileError("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwFileError("Cannot read", path, errno);
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.string());
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw std::runtime_error(tooLargeMessage);
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    return readToEnd(fd.get(), path, std::move(out), maxBytes, tooLargeMessage);
}

void writeFileText(const fs::path& path, std::string_view text, unsigned mode) {
    writeFileBytes(path, asBytes(text), mode);
}

// ---- TemporaryOutput -----------------------------------------------------------

namespace {

fs::path folderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

fs::path workingCopyFor(const fs::path& target) {
    // The working copy is a hidden name beside the target, so the later rename stays within one
    // folder; for example, /docs/report.pdf gets /docs/.report.pdf.<uuid>.part.
    return folderOf(target) / ("." + target.filename().string() + "." + uuidV4() + ".part");
}

// ".<name>.<uuid>.part", and the ".<uuid>.tmp" that earlier versions added
// to it while preparing a PDF.
bool isWorkingCopyName(const std::string& name) {
    static const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    static const std::regex pattern("\\..+\\." + uuid + "\\.part(\\." + uuid + "\\.tmp)?");
    // regex_match requires the whole name to match, so names with any extra text before or after
    // the pattern are left alone.
    return std::regex_match(name, pattern);
}

}  // namespace

TemporaryOutput::TemporaryOutput(fs::path target, unsigned mode, Kind kind)
    : m_target(std::move(target)), m_kind(kind) {
    const fs::path folder = folderOf(m_target);
    // The sweep runs before this object creates its own file, so that file can never be swept
    // here.
    removeStaleWorkingCopies(folder);
#ifdef O_TMPFILE
    // The link on commit goes through /proc/self/fd; without /proc there is
    // no way to give the file a name, so the named form is used instead.
    if (m_kind == Kind::anonymous && ::access("/proc/self/fd", X_OK) == 0) {
        m_fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        // EOPNOTSUPP, EISDIR (an older kernel), EINVAL: the file system has
        // no anonymous files; anything else is a real error.
        if (!m_fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throwFileError("Cannot write", m_target, errno);
    }
#endif
    if (!m_fd) {
        m_kind = Kind::named;
        m_workingCopy = workingCopyFor(m_target);
        // O_EXCL and O_NOFOLLOW make open fail instead of reusing an existing file or following a
        // link placed at that name.
        m_fd.reset(::open(m_workingCopy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!m_fd) {
            const int err = errno;
            m_workingCopy.clear();
            throwFileError("Cannot write", m_target, err);
        }
    }
    // Held until the file is committed or gone: a live working copy is
    // never taken for a crash's leftover.
    (void)::flock(m_fd.get(), LOCK_EX | LOCK_NB);
}

TemporaryOutput::~TemporaryOutput() {
    // Only a named working copy has to be unlinked; an anonymous file is released when m_fd
    // closes.
    if (!m_workingCopy.empty()) ::unlink(m_workingCopy.c_str());
}

fs::path TemporaryOutput::readablePath() const {
    if (m_kind == Kind::anonymous) return "/proc/self/fd/" + std::to_string(m_fd.get());
    return m_workingCopy;
}

void TemporaryOutput::commit() {
    if (!m_fd) throwFileError("Cannot write", m_target, EBADF);
    if (m_kind == Kind::anonymous) {
        // linkat will not replace an existing file: the anonymous file gets a
        // working-copy name first and is renamed over the target from there.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
        const fs::path name = workingCopyFor(m_target);
        // AT_SYMLINK_FOLLOW links the file that the /proc entry points to, not the entry itself.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            throwFileError("Cannot write", m_target, errno);
        m_workingCopy = name;
    }
    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one.
    if (::rename(m_workingCopy.c_str(), m_target.c_str()) != 0) throwFileError("Cannot write", m_target, errno);
    m_workingCopy.clear();
    // The name is cleared before closing so that the destructor does not unlink what is now the
    // target.
    m_fd.reset();
}

void writeFileAtomically(const fs::path& target, ByteView data, unsigned mode) {
    TemporaryOutput output(target, mode);
    // If writing throws, commit is never reached, and the output's destruction discards the
    // partial file and leaves the target untouched.
    writeAll(output.fd(), data, target);
    output.commit();
}

int TemporaryOutput::removeStaleWorkingCopies(const fs::path& folder, std::chrono::seconds minimumAge) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isWorkingCopyName(name)) continue;
        const UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        struct stat st {};
        // Only regular files owned by the effective user qualify. When fstat fails, `regular` is
        // false, so the zeroed st_mtime never decides anything.
        const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
        const bool old = regular && age >= minimumAge;
        // A process that still writes it holds the lock.
        if (old && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

unsigned documentMode(const fs::path& document) noexcept {
    struct stat st {};
    // A document that cannot be stat'ed yields 0600. Otherwise only the read and write bits are
    // kept, so 0755 becomes 0644.
    if (::stat(document.c_str(), &st) != 0) return 0600;
    return st.st_mode & 0666;
}

}  // namespace korvessa
