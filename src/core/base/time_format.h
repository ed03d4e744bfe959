#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

// Microseconds since 1970 in 64 bits, about ±292,000 years. The clock's own
// nanoseconds only reach 1677 to 2262, and certificates carry 9999-12-31 as
// "no expiry" (RFC 5280 4.1.2.5): every date a four-digit year can write fits.
using DateTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

inline DateTime now() { return std::chrono::time_point_cast<DateTime::duration>(std::chrono::system_clock::now()); }

// Seconds (and microseconds) since 1970 as a DateTime, saturated to its
// range: what lies beyond it reads as the far past or the far future rather
// than wrapping around.
DateTime dateTimeFromSeconds(std::int64_t seconds, std::int64_t micros = 0);

// A UTC date and time of the proleptic Gregorian calendar, computed in
// seconds and saturated like dateTimeFromSeconds. A day past the month's end
// runs on into the next month, as timegm does; callers check the fields.
DateTime utcDateTime(int year, unsigned month, unsigned day, int hour, int minute, int second);

// Local time in ISO-8601 form without zone: "2026-12-15T11:08:35.123", with
// three more digits when the microseconds are not zero.
std::string formatIsoLocal(DateTime t);
// The same form in UTC with a trailing "Z".
std::string formatIsoUtc(DateTime t);
// UTC to the minute, for a date in a message: "2026-03-01 10:00 UTC".
std::string formatUtcMinutes(DateTime t);
// Local time with its offset from UTC: "2026-12-15T11:08:35.123+03:00", a
// time another machine reads the same.
std::string formatIsoOffset(DateTime t);

// Local time by a small pattern language: yyyy MM dd HH mm ss SSS; every other
// character is copied. Used for "yyyy-MM-dd" file names and export lines.
std::string formatLocal(DateTime t, std::string_view pattern);

// ISO-8601 date or date-time: "2026-12-15", "2026-12-15T11:08:35",
// fractions up to microseconds, "T" or a blank as separator, and an optional
// "Z" or ±HH:MM / ±HHMM offset. Without a zone the text is local time.
std::optional<DateTime> parseIsoDateTime(std::string_view text);

// A PDF date (ISO 32000-1 7.9.4): "D:YYYYMMDDHHmmSSOHH'mm'", everything after
// the year optional, "D:" and the apostrophes too; O is "+", "-" or "Z". A
// date without its zone is read as UTC, the one reading every machine
// shares. nullopt for anything else.
std::optional<DateTime> parsePdfDate(std::string_view text);

}  // namespace korvessa
