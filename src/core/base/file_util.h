#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"

namespace korvessa {

// Creates the folder and its missing parents; folders it creates are private
// to the user (0700). Returns false on failure instead of throwing.
bool createPrivateDirectories(const std::filesystem::path& dir) noexcept;

// Whole-file helpers. Reading throws std::runtime_error with the path and the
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

}  // namespace korvessa
