#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvessa::update {

// Unpacks an update archive (.tar.gz) that came from the network. Before a
// single file is written, every entry is read and checked: an absolute path,
// a ".." component, a symbolic or hard link, a device or pipe, a name that
// occurs twice, more than kMaxEntries entries or more than kMaxTotalBytes
// of content refuse the whole archive. When every entry shares one top
// folder (a tarball "korvessa/…"), that folder is what is unpacked.
// Regular files get 0755 when the archive marks them executable, else 0644
// (no setuid, setgid or sticky bit, no owner from the archive); folders 0755.
//
// Throws std::runtime_error naming the entry; `target` is then removed
// again. `target` must not exist.
class ArchiveExtractor {
public:
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{1} << 30;

    static void extract(const std::filesystem::path& archive, const std::filesystem::path& target);
};

}  // namespace korvessa::update
