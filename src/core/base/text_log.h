#pragma once

#include <string>
#include <string_view>

namespace korvessa {

// "[" + local ISO-8601 time + "] " + message + "\n".
std::string textLogLine(std::string_view message);

// Appends one line to the text log at `path`: the folder is created with its
// parents when missing, the file is opened, appended to and closed for every
// line. Never fails: every error is swallowed, since these logs exist for the
// moments when nothing else can report.
void appendTextLog(const std::string& path, std::string_view message) noexcept;

}  // namespace korvessa
