#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvessa {

// "[" + local ISO-8601 time + "] " + message + "\n".
std::string textLogLine(std::string_view message);

// Appends one line to the text log at `path`: the folder is created with its
// parents when missing, the file is opened, appended to and closed for every
// line. Never fails: every error is swallowed, since these logs exist for the
// moments when nothing else can report.
//
// A file that has reached `rotateAt` bytes (0: never) becomes `path` + ".1",
// replacing the previous one, and the line starts a new file.
inline constexpr std::uintmax_t kTextLogRotateBytes = 1024 * 1024;
void appendTextLog(const std::string& path, std::string_view message,
                   std::uintmax_t rotateAt = kTextLogRotateBytes) noexcept;

}  // namespace korvessa
