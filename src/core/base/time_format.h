#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

using DateTime = std::chrono::system_clock::time_point;

inline DateTime now() { return std::chrono::system_clock::now(); }

// Local time in ISO-8601 form without zone: "2026-12-15T11:08:35.123", with
// three more digits when the microseconds are not zero.
std::string formatIsoLocal(DateTime t);
// The same form in UTC with a trailing "Z".
std::string formatIsoUtc(DateTime t);

// Local time by a small pattern language: yyyy MM dd HH mm ss SSS; every other
// character is copied. Used for "yyyy-MM-dd" file names and export lines.
std::string formatLocal(DateTime t, std::string_view pattern);

// ISO-8601 date or date-time: "2026-12-15", "2026-12-15T11:08:35",
// fractions up to microseconds, "T" or a blank as separator, and an optional
// "Z" or ±HH:MM / ±HHMM offset. Without a zone the text is local time.
std::optional<DateTime> parseIsoDateTime(std::string_view text);

}  // namespace korvessa
