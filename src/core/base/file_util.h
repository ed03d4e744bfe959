#pragma once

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

}  // namespace korvessa
