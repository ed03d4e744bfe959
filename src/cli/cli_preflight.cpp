/*
 * Checks that run before interactive or costly steps, each turning a problem into a CommandError
 * that carries a short code and a readable message. They call POSIX stat, open and access
 * directly, so errno can be reported and special files are never read from. requireSignablePdf
 * looks for the PDF header in the first 1024 bytes before handing the structure check to
 * PadesHelper::checkSignable, whose exceptions become notAPdf.
 */
#include "cli/cli_preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/cli_errors.h"
#include "core/base/bytes.h"
#include "core/pdf/pades_helper.h"

namespace korvessa::cli {
namespace fs = std::filesystem;

// stat follows symlinks, so a link to a regular file passes; ENOENT and ENOTDIR both mean some
// part of the path is missing.
void requireReadableRegularFile(const std::string& path, const std::string& role) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw CommandError("fileNotFound", "File not found: " + path);
        throw CommandError("fileUnreadable", role + " " + path + " cannot be read: " + std::strerror(errno));
    }
    // Directories are tested before the general regular-file test so they get a clearer message.
    if (S_ISDIR(st.st_mode)) throw CommandError("notAFile", role + " " + path + " is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        throw CommandError("notAFile", role + " " + path + " is not a regular file (a pipe, socket or device)");
    // O_NONBLOCK: should the file be swapped for a FIFO after the stat, the
    // open still returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // The open only probes permission; the descriptor is closed at once.
    if (fd < 0) throw CommandError("fileUnreadable", role + " " + path + " cannot be read: " + std::strerror(errno));
    ::close(fd);
}

void requireSignablePdf(const std::string& path) {
    // ISO 32000-1 7.5.2: the header "%PDF-" is on the first line; readers
    // accept it within the first 1024 bytes.
    std::array<char, 1024> head{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw CommandError("fileUnreadable", "Document " + path + " cannot be read: " + std::strerror(errno));
    // A failed read returns -1, which is treated as zero bytes, so the header test then fails with
    // notAPdf.
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    const std::string_view start(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    // The header is searched for anywhere in the bytes read, so '%PDF-' found at byte 10 still
    // passes.
    if (start.find("%PDF-") == std::string_view::npos)
        throw CommandError("notAPdf", "Document " + path + " is not a PDF file; PAdES signs PDF documents only");
    try {
        crypto::PadesHelper::checkSignable(path);
    } catch (const std::exception& e) {
        throw CommandError("notAPdf", std::string("Document ") + path + " cannot be signed as PDF: " + e.what());
    }
}

void requireWritableFolder(const fs::path& folder) {
    // An empty path, as a bare file name's parent_path gives, means the current directory.
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    struct stat st {};
    if (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw CommandError("outputFolder", "Output folder " + where.string() + " does not exist");
    // Creating an entry needs both write and search permission on the directory; access checks
    // against the real user id.
    if (::access(where.c_str(), W_OK | X_OK) != 0)
        throw CommandError("outputFolder", "Output folder " + where.string() + " is not writable: " + std::strerror(errno));
}

void requireHttpUrl(const std::string& url) {
    // Only the scheme is compared in lower case; rest is cut from the original url, so its case is
    // kept.
    const std::string lower = toLowerAscii(url);
    std::string_view rest;
    if (lower.rfind("http://", 0) == 0) rest = std::string_view(url).substr(7);
    else if (lower.rfind("https://", 0) == 0) rest = std::string_view(url).substr(8);
    else throw CommandError("invalidTsaUrl", "Timestamp server URL must start with http:// or https://: " + url);
    const bool hasHost = !rest.empty() && rest.front() != '/' && rest.front() != ':' && rest.front() != '?';
    if (!hasHost || url.find_first_of(" \t\r\n") != std::string::npos)
        throw CommandError("invalidTsaUrl", "Timestamp server URL is not valid: " + url);
}

}  // namespace korvessa::cli
