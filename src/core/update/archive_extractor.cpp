/*
 * Unpacks a tar archive, plain or compressed with gzip, xz or zstd, into a new folder in two
 * passes over the file. inspect reads only the headers and refuses the whole archive on any unsafe
 * or oversized entry; it also decides whether a single top folder is stripped. unpack then reopens
 * the archive and writes each entry under the canonical target through libarchive's disk writer,
 * with permissions reduced to 0755 or 0644. extract runs the two in order and removes the target
 * if unpacking throws. The second pass counts bytes again on its own.
 */
#include "core/update/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace korvessa::update {
namespace fs = std::filesystem;
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Every refusal carries the same prefix, so all of them read alike to the user.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error("Update package refused: " + why); }

ReadArchive openArchive(const fs::path& path) {
    ReadArchive a(archive_read_new(), &archive_read_free);
    if (!a) throw std::runtime_error("Cannot read the update package");
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_zstd(a.get());
    // The archive is read in 64 KiB blocks.
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw std::runtime_error(std::string("Cannot read the update package: ") + archive_error_string(a.get()));
    return a;
}

// The entry's path as components, without "." parts and empty ones (so
// "./a//b/" is a/b); refuses an absolute path and "..".
std::vector<std::string> componentsOf(const std::string& name) {
    if (name.empty()) refuse("an entry has no name");
    if (name.front() == '/') refuse("absolute path " + name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= handles the last piece as well. For example, "./a//b/" splits into ".", "a", "",
    // "b", "", which leaves a and b.
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..") refuse("path leaves the folder: " + name);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // The backslash test comes after the loop, so a name containing both ".." and '\' is refused
    // for ".." first.
    if (name.find('\\') != std::string::npos) refuse("backslash in " + name);
    return parts;
}

// Joins parts from index `from` with '/'. {"pkg","bin","x"} from 1 gives "bin/x"; starting at or
// beyond the end gives "".
std::string join(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

// The decision of the header pass, handed to unpack.
struct Plan {
    // Components shared by every entry: the top folder, or none.
    bool stripTop = false;
};

// First pass: headers only, nothing written.
Plan inspect(const fs::path& path) {
    const ReadArchive a = openArchive(path);
    archive_entry* entry = nullptr;
    std::size_t count = 0;
    std::uint64_t total = 0;
    std::set<std::string> names;
    std::optional<std::string> top;
    bool oneTop = true;
    bool topIsFolder = true;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        // The "./" entry is counted too, so kMaxEntries bounds every header read.
        if (++count > ArchiveExtractor::kMaxEntries)
            refuse("more than " + std::to_string(ArchiveExtractor::kMaxEntries) + " entries");
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto parts = componentsOf(name);
        const auto type = archive_entry_filetype(entry);
        // Link checks come before the type check, so a link is reported as a link, not as a
        // special file.
        if (archive_entry_hardlink(entry) != nullptr) refuse("hard link " + name);
        if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr) refuse("symbolic link " + name);
        if (type != AE_IFREG && type != AE_IFDIR) refuse("special file " + name);
        // Only names such as "./" or "." reduce to no parts; as a folder such an entry is skipped.
        if (parts.empty()) {
            if (type == AE_IFDIR) continue;  // "./" itself
            refuse("an entry has no name");
        }
        const std::string key = join(parts, 0);
        // Keys are normalised names, so "a/b" and "./a//b" count as duplicates.
        if (!names.insert(key).second) refuse("duplicate entry " + key);
        // Header sizes that are unset or not positive add nothing here. copyData counts the real
        // bytes again in the second pass.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
            total += static_cast<std::uint64_t>(archive_entry_size(entry));
        if (total > ArchiveExtractor::kMaxTotalBytes) refuse("content larger than 1 GiB");
        // Entries "pkg/" and "pkg/bin/x" give top "pkg" and stripTop true. An added "README"
        // clears oneTop, and a lone file "pkg" clears topIsFolder.
        if (!top) top = parts[0];
        if (*top != parts[0]) oneTop = false;
        if (parts.size() == 1 && type != AE_IFDIR) topIsFolder = false;
    }
    // Any stop other than a clean end of archive means a damaged file, even though every header
    // read so far passed.
    if (rc != ARCHIVE_EOF) throw std::runtime_error(std::string("Update package is damaged: ") + archive_error_string(a.get()));
    if (count == 0) refuse("the archive is empty");
    // Without any named entry (only "./"), top stays empty and nothing is stripped.
    return Plan{oneTop && topIsFolder && top.has_value()};
}

// `total` is shared across every entry of the pass, and the cap counts bytes actually read,
// whatever the headers claimed.
void copyData(archive* in, archive* out, const std::string& name, std::uint64_t& total) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
        total += size;
        if (total > ArchiveExtractor::kMaxTotalBytes) refuse("content larger than 1 GiB");
        // Each block's offset is passed along, so the disk writer places the block where the
        // reader found it.
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            throw std::runtime_error("Cannot write " + name + ": " + archive_error_string(out));
    }
    if (rc != ARCHIVE_EOF) throw std::runtime_error("Update package is damaged at " + name + ": " + archive_error_string(in));
}

void unpack(const fs::path& path, const fs::path& target, const Plan& plan) {
    const ReadArchive in = openArchive(path);
    WriteArchive out(archive_write_disk_new(), &archive_write_free);
    if (!out) throw std::runtime_error("Cannot unpack the update package");
    // The library's own guards as well as the checks of the first pass; no
    // owner, times, ACLs or extended attributes from the archive. Every name
    // is rewritten to an absolute path under `target` (the process's working
    // folder is no place to unpack into from a threaded program), so
    // SECURE_NOABSOLUTEPATHS cannot be set: the first pass has refused every
    // absolute name of the archive itself.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_entry* entry = nullptr;
    std::uint64_t total = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        const auto parts = componentsOf(name);
        // With stripTop, "pkg/bin/x" is written as "bin/x".
        const std::string relative = join(parts, plan.stripTop ? 1 : 0);
        // Under stripTop, the top folder's own entry joins to "", and so does the "./" entry.
        if (relative.empty()) continue;  // the top folder itself
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        // Any of the three execute bits marks a file executable.
        const bool executable = (archive_entry_perm(entry) & 0111) != 0;
        archive_entry_set_pathname(entry, (target / relative).c_str());
        // Setting the whole permission value drops setuid, setgid and sticky bits as well as any
        // group or other write bits.
        archive_entry_set_perm(entry, folder || executable ? 0755 : 0644);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            throw std::runtime_error("Cannot unpack " + relative + ": " + archive_error_string(out.get()));
        // Folders carry no data, so only files go through copyData.
        if (!folder) copyData(in.get(), out.get(), relative, total);
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            throw std::runtime_error("Cannot unpack " + relative + ": " + archive_error_string(out.get()));
    }
    if (rc != ARCHIVE_EOF)
        throw std::runtime_error(std::string("Update package is damaged: ") + archive_error_string(in.get()));
    // The close can still report an error, so it is checked like every write.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("Cannot unpack the update package: ") + archive_error_string(out.get()));
}

}  // namespace

void ArchiveExtractor::extract(const fs::path& archive, const fs::path& target) {
    std::error_code ec;
    // symlink_status makes a link at `target`, even a dangling one, count as existing.
    if (fs::exists(fs::symlink_status(target, ec))) throw std::runtime_error("Already exists: " + target.string());
    // Inspection runs before `target` is created, so a refused archive leaves nothing behind.
    const Plan plan = inspect(archive);
    try {
        fs::create_directory(target);
        fs::permissions(target, fs::perms(0755));
        // SECURE_SYMLINKS refuses a link anywhere in the path written, so
        // the folder is named without any (a temporary folder reached
        // through /var -> /private/var on macOS).
        unpack(archive, fs::canonical(target), plan);
    } catch (...) {
        // Removal errors are ignored, so the original exception is the one rethrown.
        fs::remove_all(target, ec);
        throw;
    }
}

}  // namespace korvessa::update
