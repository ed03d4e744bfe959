#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"

namespace korvessa {

// Creates the folder and its missing parents; folders it creates are private
// to the user (0700). Returns false on failure instead of throwing.
bool createPrivateDirectories(const std::filesystem::path& dir) noexcept;

// An open file descriptor, closed when the object goes. close() reports the
// delayed write errors some file systems give only there.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;
    // 0, or -1 with errno set; the descriptor is gone either way.
    int close() noexcept;

private:
    int m_fd = -1;
};

// Throws std::system_error(err) whose what() reads "WHAT PATH: reason".
[[noreturn]] void throwFileError(std::string_view what, const std::filesystem::path& path, int err);

// The whole of `data` at the descriptor's position (or at `offset`);
// `path` names the file in the error. Throws std::system_error.
void writeAll(int fd, ByteView data, const std::filesystem::path& path);
void writeAllAt(int fd, ByteView data, std::uint64_t offset, const std::filesystem::path& path);

// Up to `length` bytes from the descriptor's position (or from `offset`):
// fewer only at the end of the file. Throws std::system_error.
std::size_t readFull(int fd, std::uint8_t* buffer, std::size_t length, const std::filesystem::path& path);
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset,
                   const std::filesystem::path& path);

// Tells the kernel the file will be read once from start to end (a larger
// read-ahead). Only a hint: where the system has no such call it does nothing.
void adviseSequentialRead(int fd) noexcept;

// Whole-file helpers. They throw std::system_error with the path and the
// system's reason; writing replaces the file and creates it 0600 unless
// another mode is given.
Bytes readFileBytes(const std::filesystem::path& path);
std::string readFileText(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, ByteView data, unsigned mode = 0600);
void writeFileText(const std::filesystem::path& path, std::string_view text, unsigned mode = 0600);

// Files named by outside input (a document to verify, its signature) must be
// regular files: opening a FIFO blocks until a writer comes, reading a
// device never ends, a directory reads nothing. Checked with stat, before
// anything opens the path. Throws std::runtime_error: "Cannot open PATH:
// reason" when it does not exist, "Not a regular file: PATH" otherwise.
void requireRegularFile(const std::filesystem::path& path);

// The whole of a regular file of at most `maxBytes` bytes. Opened without
// blocking and checked again on the open descriptor, so a FIFO put in the
// file's place after a check cannot stall the read; a file that grows past
// the limit while it is read is refused as well. Throws std::runtime_error:
// the texts of requireRegularFile, `tooLargeMessage`, or a read error.
Bytes readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes, const std::string& tooLargeMessage);
// A file written beside `target` that appears there only when complete
// and, until then, is readable by nobody the document is not readable by:
// it is created with `mode` (the document's permission bits; 0600 when they
// are unknown), less the umask.
//
// anonymous (Linux): an O_TMPFILE in the target's folder, linked into place
// through /proc/self/fd on commit; a crash or a kill leaves nothing behind.
// named (elsewhere, or where the folder's file system refuses O_TMPFILE): a
// hidden working copy ".<target name>.<uuid>.part", flock'ed while in use.
// Before making one, working copies of ours beside the target that no live
// process holds (a crash's leftovers) are removed.
//
// Throws std::system_error naming the target. Not copyable; the destructor
// closes the file and removes a named copy that was not committed.
class TemporaryOutput {
public:
    enum class Kind { anonymous, named };
    static constexpr Kind kPlatformKind =
#ifdef __linux__
        Kind::anonymous;
#else
        Kind::named;
#endif

    TemporaryOutput(std::filesystem::path target, unsigned mode, Kind kind = kPlatformKind);
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;
    ~TemporaryOutput();

    int fd() const { return m_fd.get(); }
    Kind kind() const { return m_kind; }  // anonymous may have fallen back to named
    const std::filesystem::path& target() const { return m_target; }
    // A path that opens the working copy for reading before it is
    // committed: its name, or /proc/self/fd/N for an anonymous one.
    std::filesystem::path readablePath() const;

    // Puts the complete file at the target, replacing what stands there in
    // one step (a reader sees the old file or the new one, never a part).
    void commit();

    // Removes the working copies of ours in `folder` that no process holds
    // and that were last written more than `minimumAge` ago. Returns how
    // many went.
    static int removeStaleWorkingCopies(const std::filesystem::path& folder,
                                        std::chrono::seconds minimumAge = std::chrono::seconds(10));

private:
    std::filesystem::path m_target;
    Kind m_kind;
    UniqueFd m_fd;
    std::filesystem::path m_workingCopy;  // named: its path; anonymous: empty
};

// `data` as the whole new content of `target`, through a TemporaryOutput:
// readers see the old file or the new one, never a part.
void writeFileAtomically(const std::filesystem::path& target, ByteView data, unsigned mode);

// The permission bits a new file beside `document` gets: the document's
// read and write bits, or 0600 when they cannot be read.
unsigned documentMode(const std::filesystem::path& document) noexcept;

}  // namespace korvessa
