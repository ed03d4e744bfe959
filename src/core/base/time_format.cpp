/*
 * Converts between DateTime and text: ISO-8601 output in local time, in UTC and with an offset,
 * output by a small pattern language, and parsing of ISO-8601 and PDF dates. Every formatter first
 * calls breakDown, which splits an instant into calendar fields plus a sub-second remainder, and
 * most then render through isoOf. The parsers read fixed-width numeric fields with digits and
 * check their ranges. They build the result through utcDateTime, or mktime for zoneless ISO text,
 * and finish in dateTimeFromSeconds, so values outside DateTime's range saturate instead of
 * wrapping.
 */
#include "core/base/time_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace korvessa {
namespace {

// Calendar fields of one instant plus the sub-second part that std::tm cannot hold; after
// breakDown, micros is within 0..999999.
struct Broken {
    std::tm tm{};
    long micros = 0;
};

Broken breakDown(DateTime t, bool utc) {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    // Division truncates toward zero, so an instant before 1970 leaves a negative remainder, which
    // is moved into the previous second: -1500000 us gives secs -1 and micros -500000, then secs
    // -2 and micros 500000, that is 23:59:58.500 on the last day of 1969.
    long long secs = us / 1'000'000;
    long micros = static_cast<long>(us % 1'000'000);
    if (micros < 0) {
        micros += 1'000'000;
        --secs;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    Broken b;
    if (utc)
        gmtime_r(&tt, &b.tm);
    else
        localtime_r(&tt, &b.tm);
    b.micros = micros;
    return b;
}

std::string isoOf(const Broken& b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                  b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec, b.micros / 1000);
    std::string out(buf);
    // Example: micros 123456 renders ".123" followed by "456"; micros 123000 renders only ".123".
    if (b.micros % 1000 != 0) {
        std::snprintf(buf, sizeof buf, "%03ld", b.micros % 1000);
        out += buf;
    }
    return out;
}

// Reads exactly n ASCII digits at pos into out, with no sign. It returns false and leaves out
// untouched when the text is too short or any of the n characters is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

DateTime dateTimeFromSeconds(std::int64_t seconds, std::int64_t micros) {
    using Rep = DateTime::duration::rep;
    constexpr Rep kPerSecond = 1'000'000;
    constexpr Rep kMax = DateTime::max().time_since_epoch().count();
    constexpr Rep kMin = DateTime::min().time_since_epoch().count();
    // Checked so that no input can overflow: the seconds first, then the sum.
    if (seconds > kMax / kPerSecond) return DateTime::max();
    if (seconds < kMin / kPerSecond) return DateTime::min();
    const Rep whole = seconds * kPerSecond;
    // The product can sit near the limit, so adding micros is checked against the remaining room
    // before the addition is made.
    if (micros > 0 && whole > kMax - micros) return DateTime::max();
    if (micros < 0 && whole < kMin - micros) return DateTime::min();
    return DateTime(DateTime::duration(whole + micros));
}

DateTime utcDateTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // std::chrono::year holds -32767..32767; anything further is saturated
    // before the calendar sees it.
    if (year > 32767) return DateTime::max();
    if (year < -32767) return DateTime::min();
    // The day is added to the first of the month, so day 32 of January lands on February 1. The
    // seconds are summed in 64 bits: even year 32767 is only about 1.2e7 days, or 1e12 seconds.
    const sys_days date = sys_days(std::chrono::year{year} / std::chrono::month{month} / 1) + days(day) - days(1);
    const std::int64_t seconds = static_cast<std::int64_t>(date.time_since_epoch().count()) * 86400 +
                                 static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
    return dateTimeFromSeconds(seconds);
}

std::string formatIsoLocal(DateTime t) { return isoOf(breakDown(t, false)); }

std::string formatIsoUtc(DateTime t) { return isoOf(breakDown(t, true)) + "Z"; }

std::string formatUtcMinutes(DateTime t) {
    const std::string iso = formatIsoUtc(t);
    // Cuts the date (the first 10 characters) and the HH:MM that follows the "T" out of the fixed
    // positions of a four-digit-year ISO string.
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

std::string formatIsoOffset(DateTime t) {
    const Broken b = breakDown(t, false);
    // tm_gmtoff is the platform's seconds east of UTC. Example: -12600 becomes 210 minutes,
    // printed as "-03:30".
    const long offset = b.tm.tm_gmtoff;
    // Offsets stay within ±26 hours; the clamp keeps the field two digits.
    const int minutes = static_cast<int>(std::min((offset < 0 ? -offset : offset) / 60, 99L * 60));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
    return isoOf(b) + buf;
}

// At each position the tokens are tried in the order listed, and case matters. A partial token
// such as "yy" or a single "S" matches nothing, so its letters are copied one by one.
std::string formatLocal(DateTime t, std::string_view pattern) {
    const Broken b = breakDown(t, false);
    std::string out;
    char buf[32];
    std::size_t i = 0;
    auto take = [&](std::string_view token) {
        if (pattern.substr(i, token.size()) != token) return false;
        i += token.size();
        return true;
    };
    while (i < pattern.size()) {
        if (take("yyyy")) {
            std::snprintf(buf, sizeof buf, "%04d", b.tm.tm_year + 1900);
        } else if (take("MM")) {
            std::snprintf(buf, sizeof buf, "%02d", b.tm.tm_mon + 1);
        } else if (take("dd")) {
            std::snprintf(buf, sizeof buf, "%02d", b.tm.tm_mday);
        } else if (take("HH")) {
            std::snprintf(buf, sizeof buf, "%02d", b.tm.tm_hour);
        } else if (take("mm")) {
            std::snprintf(buf, sizeof buf, "%02d", b.tm.tm_min);
        } else if (take("ss")) {
            std::snprintf(buf, sizeof buf, "%02d", b.tm.tm_sec);
        } else if (take("SSS")) {
            std::snprintf(buf, sizeof buf, "%03ld", b.micros / 1000);
        } else {
            buf[0] = pattern[i++];
            buf[1] = '\0';
        }
        out += buf;
    }
    return out;
}

std::optional<DateTime> parseIsoDateTime(std::string_view s) {
    int year, month, day, hour = 0, minute = 0, second = 0;
    long micros = 0;
    // digits has already ensured four characters, and the size check comes before s[4] is read, so
    // every index up to 9 is in range.
    if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day))
        return std::nullopt;
    std::size_t pos = 10;
    bool hasZone = false;
    long offsetSeconds = 0;
    if (pos < s.size()) {
        // Anything after the date must begin a time, introduced by "T", "t" or a blank.
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        ++pos;
        // The pos + 2 check keeps s[pos + 2] in range before the colon is read.
        if (!digits(s, pos, 2, hour) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, minute))
            return std::nullopt;
        pos += 5;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, second)) return std::nullopt;
            pos += 3;
            // The first fraction digit is worth 100000 us. Digits after the sixth are consumed but
            // dropped, so ".1234567" gives 123456, truncated rather than rounded.
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                std::size_t n = 0;
                long scale = 100000;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (n < 6) micros += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++n;
                    ++pos;
                }
                if (n == 0) return std::nullopt;
            }
        }
        if (pos < s.size()) {
            if (s[pos] == 'Z' || s[pos] == 'z') {
                hasZone = true;
                ++pos;
            } else if (s[pos] == '+' || s[pos] == '-') {
                const int sign = s[pos] == '-' ? -1 : 1;
                int oh, om = 0;
                if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
                pos += 3;
                if (pos < s.size() && s[pos] == ':') ++pos;
                if (pos < s.size()) {
                    if (!digits(s, pos, 2, om)) return std::nullopt;
                    pos += 2;
                }
                hasZone = true;
                offsetSeconds = sign * (oh * 3600L + om * 60L);
            }
            // Any character left over, including one after a time that has no zone, refuses the
            // whole text.
            if (pos != s.size()) return std::nullopt;
        }
    }
    // A second of 60 is let through for a leap second; utcDateTime or mktime carries it into the
    // next minute. Day 31 is accepted for every month and rolls over the same way.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    if (hasZone) {
        const DateTime utc = utcDateTime(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute,
                                         second);
        // An offset is local time minus UTC, so it is subtracted: "2026-12-15T11:00:00+03:00"
        // gives 08:00:00Z.
        return dateTimeFromSeconds(
            std::chrono::floor<std::chrono::seconds>(utc).time_since_epoch().count() - offsetSeconds, micros);
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving time applies at that local time.
    tm.tm_isdst = -1;
    const std::time_t secs = std::mktime(&tm);
    return dateTimeFromSeconds(static_cast<std::int64_t>(secs), micros);
}

std::optional<DateTime> parsePdfDate(std::string_view s) {
    if (s.substr(0, 2) == "D:") s.remove_prefix(2);
    int year = 0;
    if (!digits(s, 0, 4, year)) return std::nullopt;
    // Month, day, hour, minute, second: each may end the date early.
    int fields[5] = {1, 1, 0, 0, 0};
    std::size_t pos = 4;
    for (int& field : fields) {
        if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') break;
        if (!digits(s, pos, 2, field)) return std::nullopt;
        pos += 2;
    }
    const auto [month, day, hour, minute, second] = fields;
    long offsetSeconds = 0;
    if (pos < s.size()) {
        // Example: "D:20261215110835+03'00'" gives an offset of 10800 seconds and the result
        // 08:08:35Z.
        const char o = s[pos++];
        if (o == '+' || o == '-') {
            int oh = 0, om = 0;
            if (!digits(s, pos, 2, oh)) return std::nullopt;
            pos += 2;
            if (pos < s.size() && s[pos] == '\'') ++pos;
            if (pos < s.size()) {
                if (!digits(s, pos, 2, om)) return std::nullopt;
                pos += 2;
                if (pos < s.size() && s[pos] == '\'') ++pos;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            offsetSeconds = (o == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
        } else if (o != 'Z') {
            return std::nullopt;
        } else {
            // "Z00'00'" is written too.
            while (pos < s.size() && (s[pos] == '0' || s[pos] == '\'')) ++pos;
        }
        if (pos != s.size()) return std::nullopt;
    }
    // Unlike parseIsoDateTime, a second of 60 is refused here.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const DateTime utc =
        utcDateTime(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute, second);
    return dateTimeFromSeconds(std::chrono::floor<std::chrono::seconds>(utc).time_since_epoch().count() -
                               offsetSeconds);
}

}  // namespace korvessa
