#pragma once

#include <filesystem>
#include <string>

namespace korvessa::cli {

// Checks made before a PIN is asked, a token signs or a timestamp is bought.
// Each throws CommandError with its own code.

// `path` is a regular file this user can read. Looks without opening for
// reading, so a FIFO or a device never blocks: fileNotFound, notAFile,
// fileUnreadable. `role` starts the message ("Document", "Signature file").
void requireReadableRegularFile(const std::string& path, const std::string& role);

// The file starts like a PDF and has a trailer a signature can extend:
// notAPdf.
void requireSignablePdf(const std::string& path);

// New files can be made in `folder`: outputFolder.
void requireWritableFolder(const std::filesystem::path& folder);

// An http:// or https:// URL with a host: invalidTsaUrl.
void requireHttpUrl(const std::string& url);

}  // namespace korvessa::cli
