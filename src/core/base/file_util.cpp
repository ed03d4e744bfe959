#include "core/base/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "core/base/uuid.h"

namespace korvessa {
namespace fs = std::filesystem;

bool createPrivateDirectories(const fs::path& dir) noexcept {
    if (dir.empty()) return true;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !createPrivateDirectories(dir.parent_path())) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return errno == EEXIST && fs::is_directory(dir, ec);
}

Bytes readFileBytes(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
    Bytes out;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(err));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

std::string readFileText(const fs::path& path) { return toString(readFileBytes(path)); }

void writeFileBytes(const fs::path& path, ByteView data, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
}

void requireRegularFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.string());
}

Bytes readRegularFile(const fs::path& path, std::uint64_t maxBytes, const std::string& tooLargeMessage) {
    requireRegularFile(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open " + path.string() + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.string());
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) throw std::runtime_error(tooLargeMessage);

    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) throw std::runtime_error(tooLargeMessage);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void writeFileText(const fs::path& path, std::string_view text, unsigned mode) {
    writeFileBytes(path, asBytes(text), mode);
}

// ---- TemporaryOutput -----------------------------------------------------------

namespace {

std::string cannotWrite(const fs::path& target, int err) {
    return "Cannot write " + target.string() + ": " + std::strerror(err);
}

fs::path folderOf(const fs::path& target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

fs::path workingCopyFor(const fs::path& target) {
    return folderOf(target) / ("." + target.filename().string() + "." + uuidV4() + ".part");
}

// ".<name>.<uuid>.part", and the ".<uuid>.tmp" that earlier versions added
// to it while preparing a PDF.
bool isWorkingCopyName(const std::string& name) {
    static const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
    static const std::regex pattern("\\..+\\." + uuid + "\\.part(\\." + uuid + "\\.tmp)?");
    return std::regex_match(name, pattern);
}

}  // namespace

TemporaryOutput::TemporaryOutput(fs::path target, unsigned mode, Kind kind)
    : m_target(std::move(target)), m_kind(kind) {
    const fs::path folder = folderOf(m_target);
    removeStaleWorkingCopies(folder);
#ifdef O_TMPFILE
    // The link on commit goes through /proc/self/fd; without /proc there is
    // no way to give the file a name, so the named form is used instead.
    if (m_kind == Kind::anonymous && ::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        // EOPNOTSUPP, EISDIR (an older kernel), EINVAL: the file system has
        // no anonymous files; anything else is a real error.
        if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw std::runtime_error(cannotWrite(m_target, errno));
    }
#endif
    if (m_fd < 0) {
        m_kind = Kind::named;
        m_workingCopy = workingCopyFor(m_target);
        m_fd = ::open(m_workingCopy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (m_fd < 0) {
            const int err = errno;
            m_workingCopy.clear();
            throw std::runtime_error(cannotWrite(m_target, err));
        }
    }
    // Held until the file is committed or gone: a live working copy is
    // never taken for a crash's leftover.
    (void)::flock(m_fd, LOCK_EX | LOCK_NB);
}

TemporaryOutput::~TemporaryOutput() {
    if (!m_workingCopy.empty()) ::unlink(m_workingCopy.c_str());
    if (m_fd >= 0) ::close(m_fd);
}

void TemporaryOutput::commit() {
    if (m_fd < 0) throw std::runtime_error(cannotWrite(m_target, EBADF));
    if (m_kind == Kind::anonymous) {
        // linkat will not replace an existing file: the anonymous file gets a
        // working-copy name first and is renamed over the target from there.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        const fs::path name = workingCopyFor(m_target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            throw std::runtime_error(cannotWrite(m_target, errno));
        m_workingCopy = name;
    }
    if (::rename(m_workingCopy.c_str(), m_target.c_str()) != 0) throw std::runtime_error(cannotWrite(m_target, errno));
    m_workingCopy.clear();
    ::close(m_fd);
    m_fd = -1;
}

int TemporaryOutput::removeStaleWorkingCopies(const fs::path& folder, std::chrono::seconds minimumAge) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isWorkingCopyName(name)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
        const bool old = regular && age >= minimumAge;
        // A process that still writes it holds the lock.
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(it->path().c_str()) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

unsigned documentMode(const fs::path& document) noexcept {
    struct stat st {};
    if (::stat(document.c_str(), &st) != 0) return 0600;
    return st.st_mode & 0666;
}

}  // namespace korvessa
