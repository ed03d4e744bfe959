/*
 * Checks conversion between DateTime and text. It covers ISO 8601 output in UTC and local time,
 * pattern formatting, ISO and PDF date parsing, and saturation when seconds or years fall outside
 * what DateTime holds. Every test runs in a fixture that pins TZ, so local results are
 * predictable; the expected values rely on that zone's +03:00 offset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/base/time_format.h"

namespace korvessa {
namespace {

using namespace std::chrono;

class TimeFormat : public ::testing::Test {
protected:
    // A fixed zone with an offset makes local/UTC mix-ups visible.
    void SetUp() override {
        // The previous TZ is saved with absence kept apart from an empty value, so TearDown can
        // put back exactly what was there. tzset is needed after each change, or the C library
        // keeps its cached zone.
        const char* tz = std::getenv("TZ");
        m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Istanbul", 1);
        tzset();
    }
    void TearDown() override {
        // Unsetting rather than setting an empty TZ restores the process default zone when none
        // was set before.
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_savedTz;
};

TEST_F(TimeFormat, IsoLocalHasMillisAndMicrosOnlyWhenNonZero) {
    // Local output is three hours ahead of UTC. Milliseconds are always printed; three more digits
    // appear only when the microseconds are not a whole millisecond, so 7042 µs gives .007042.
    const DateTime t = DateTime(seconds(1781000000));  // 2026-06-09T10:13:20Z
    EXPECT_EQ(formatIsoUtc(t), "2026-06-09T10:13:20.000Z");
    EXPECT_EQ(formatIsoLocal(t), "2026-06-09T13:13:20.000");
    EXPECT_EQ(formatIsoLocal(t + milliseconds(7)), "2026-06-09T13:13:20.007");
    EXPECT_EQ(formatIsoLocal(t + microseconds(7042)), "2026-06-09T13:13:20.007042");
}

TEST_F(TimeFormat, PatternFormatting) {
    const DateTime t = DateTime(seconds(1781000000)) + milliseconds(45);
    // Pattern letters yyyy, MM, dd, HH, mm, ss and SSS are replaced, while other characters such
    // as _ and - pass through.
    EXPECT_EQ(formatLocal(t, "yyyy-MM-dd"), "2026-06-09");
    EXPECT_EQ(formatLocal(t, "yyyy-MM-dd_HH-mm-ss"), "2026-06-09_13-13-20");
    EXPECT_EQ(formatLocal(t, "yyyy-MM-dd HH:mm:ss.SSS"), "2026-06-09 13:13:20.045");
}

TEST_F(TimeFormat, ParseAcceptsTheIsoShapesAndRejectsGarbage) {
    const DateTime utc = DateTime(seconds(1781000000));
    const struct {
        const char* text;
        std::optional<DateTime> expected;
    } cases[] = {
        {"2026-06-09T10:13:20Z", utc},
        {"2026-06-09T10:13:20.000Z", utc},
        {"2026-06-09T13:13:20+03:00", utc},
        {"2026-06-09T13:13:20+0300", utc},
        {"2026-06-09T13:13:20", utc},            // local
        {"2026-06-09 13:13:20.250", utc + milliseconds(250)},
        {"2026-06-09T13:13:20.000001", utc + microseconds(1)},
        {"2026-06-09T13:13", utc - seconds(20)},
        {"2026-06-09", utc - hours(13) - minutes(13) - seconds(20)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-06-09T25:00:00", std::nullopt},
        {"2026-06-09T10:13:20Zjunk", std::nullopt},
        {"2026-06-09T10:13:20.", std::nullopt},
    };
    // Text without an offset is read as local time, so 13:13:20 maps to 10:13:20Z, and a bare date
    // is local midnight, 13:13:20 before the reference instant. An out-of-range month or hour,
    // trailing text and a dot with no digits all give nullopt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoDateTime(c.text), c.expected);
    }
}

// Certificates say 9999-12-31 for "never expires" and fuzzers write any
// year: far dates are read, shown as written, and nothing overflows.
TEST_F(TimeFormat, FarDates_ReadAndShownAsWritten) {
    const DateTime noExpiry = DateTime(seconds(253402300799));  // 9999-12-31T23:59:59Z
    EXPECT_EQ(parseIsoDateTime("9999-12-31T23:59:59Z"), noExpiry);
    // A -23:59 offset puts the UTC instant 23h59m after the written time. The parsed result
    // therefore passes the end of year 9999 rather than being clamped.
    EXPECT_EQ(parseIsoDateTime("9999-12-31T23:59:59.999999-23:59"), noExpiry + hours(23) + minutes(59) + microseconds(999999));
    EXPECT_EQ(formatIsoUtc(noExpiry), "9999-12-31T23:59:59.000Z");
    // In local time the three extra hours carry past year 9999, and the year is printed with five
    // digits rather than wrapped.
    EXPECT_EQ(formatIsoLocal(noExpiry), "10000-01-01T02:59:59.000");
    const DateTime yearOne = DateTime(seconds(-62135596800));  // 0001-01-01T00:00:00Z
    EXPECT_EQ(parseIsoDateTime("0001-01-01T00:00:00Z"), yearOne);
    EXPECT_EQ(formatIsoUtc(yearOne), "0001-01-01T00:00:00.000Z");
    EXPECT_EQ(utcDateTime(9999, 12, 31, 23, 59, 59), noExpiry);
    // An out-of-range day is normalised: 31 February 2026 counts three days past the 28th and
    // lands on 3 March.
    EXPECT_EQ(utcDateTime(2026, 2, 31, 0, 0, 0), utcDateTime(2026, 3, 3, 0, 0, 0));  // runs on like timegm
}

TEST_F(TimeFormat, SecondsBeyondTheRange_Saturate) {
    const struct {
        std::int64_t seconds;
        std::int64_t micros;
        DateTime expected;
    } cases[] = {
        {0, 0, DateTime()},
        {-1, 999999, DateTime() - microseconds(1)},
        {INT64_MAX, 0, DateTime::max()},
        {INT64_MIN, 0, DateTime::min()},
        {DateTime::max().time_since_epoch().count() / 1000000, 999999, DateTime::max()},
        {DateTime::min().time_since_epoch().count() / 1000000, -999999, DateTime::min()},
    };
    // Seconds and microseconds are combined without overflow. INT64_MAX seconds cannot be held in
    // microseconds and clamps to DateTime::max. The last whole second before max plus 999999 µs
    // also stays at max instead of wrapping, and the negative cases mirror this toward min.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(dateTimeFromSeconds(c.seconds, c.micros), c.expected);
    }
    // Years far outside the range clamp the same way through utcDateTime.
    EXPECT_EQ(utcDateTime(40000, 1, 1, 0, 0, 0), DateTime::max());
    EXPECT_EQ(utcDateTime(-40000, 1, 1, 0, 0, 0), DateTime::min());
}

// Signature dictionaries write /M in every form the grammar allows: the
// time a baseline PAdES signature claims is read from it.
TEST_F(TimeFormat, PdfDates) {
    // In PDF dates the "D:" prefix is optional, and trailing fields may be left off, defaulting to
    // the start of the period. The offset may be written with or without apostrophes, so "-03'30'"
    // at 08:30 becomes 12:00 UTC. A 24-hour offset, a 13th month, hour 25, trailing text and a
    // partly written seconds field are rejected.
    const DateTime noon = DateTime(seconds(1797422400));  // 2026-12-16T12:00:00Z
    const struct {
        const char* text;
        std::optional<DateTime> expected;
    } cases[] = {
        {"D:20261216120000+00'00'", noon},
        {"D:20261216150000+03'00'", noon},
        {"D:20261216150000+03'00", noon},
        {"D:20261216150000+0300", noon},
        {"D:20261216083000-03'30'", noon},
        {"D:20261216120000Z", noon},
        {"D:20261216120000Z00'00'", noon},
        {"20261216120000", noon},
        {"D:2026121612", noon},
        {"D:2026", DateTime(seconds(1767225600))},  // 2026-01-01T00:00:00Z
        {"", std::nullopt},
        {"D:", std::nullopt},
        {"D:202612", DateTime(seconds(1796083200))},  // 2026-12-01
        {"D:20261316120000Z", std::nullopt},
        {"D:20261216250000Z", std::nullopt},
        {"D:20261216120000+24'00'", std::nullopt},
        {"D:20261216120000 junk", std::nullopt},
        {"D:2026121612000", std::nullopt},
        {"Tue Dec 16 2026", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePdfDate(c.text), c.expected);
    }
}

TEST_F(TimeFormat, LocalRoundTrip) {
    // The value is cast to microseconds because formatIsoLocal prints at most six fraction digits;
    // a finer clock value would not survive the round trip.
    const DateTime t = time_point_cast<microseconds>(system_clock::now());
    EXPECT_EQ(parseIsoDateTime(formatIsoLocal(t)), t);
}

}  // namespace
}  // namespace korvessa
