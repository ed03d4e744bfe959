#pragma once

// Writes .tar.gz archives with libarchive, hostile ones included.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvessa::test {

struct TarEntry {
    enum class Kind { file, folder, symlink, hardlink, fifo };
    std::string name;
    Kind kind = Kind::file;
    std::string content;  // file content, or the link's target
    unsigned mode = 0644;
    // A header claiming this many bytes, with the archive cut off right after
    // it: a "huge" entry without writing (or compressing) its content.
    std::uint64_t claimedSize = 0;
};

inline void writeTarGz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    const bool cutOff = std::any_of(entries.begin(), entries.end(), [](const TarEntry& e) { return e.claimedSize > 0; });
    // A cut-off archive stays uncompressed and unblocked, so that the header
    // reaches the file before the write is abandoned.
    if (cutOff)
        archive_write_set_bytes_per_block(a.get(), 0);
    else
        archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write tar");
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.claimedSize > 0 ? e.claimedSize : e.content.size()));
                break;
            case TarEntry::Kind::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case TarEntry::Kind::hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
            case TarEntry::Kind::fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a.get()));
        if (e.claimedSize > 0) {
            archive_write_fail(a.get());
            return;
        }
        if (e.kind == TarEntry::Kind::file && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    archive_write_close(a.get());
}

}  // namespace korvessa::test
