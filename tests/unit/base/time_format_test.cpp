#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/time_format.h"

namespace korvessa {
namespace {

using namespace std::chrono;

class TimeFormat : public ::testing::Test {
protected:
    // A fixed zone with an offset makes local/UTC mix-ups visible.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Istanbul", 1);
        tzset();
    }
    void TearDown() override {
        if (m_savedTz)
            setenv("TZ", m_savedTz->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> m_savedTz;
};

TEST_F(TimeFormat, IsoLocalHasMillisAndMicrosOnlyWhenNonZero) {
    const DateTime t = DateTime(seconds(1781000000));  // 2026-06-09T10:13:20Z
    EXPECT_EQ(formatIsoUtc(t), "2026-06-09T10:13:20.000Z");
    EXPECT_EQ(formatIsoLocal(t), "2026-06-09T13:13:20.000");
    EXPECT_EQ(formatIsoLocal(t + milliseconds(7)), "2026-06-09T13:13:20.007");
    EXPECT_EQ(formatIsoLocal(t + microseconds(7042)), "2026-06-09T13:13:20.007042");
}

TEST_F(TimeFormat, PatternFormatting) {
    const DateTime t = DateTime(seconds(1781000000)) + milliseconds(45);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIsoDateTime(c.text), c.expected);
    }
}

TEST_F(TimeFormat, LocalRoundTrip) {
    const DateTime t = time_point_cast<microseconds>(system_clock::now());
    EXPECT_EQ(parseIsoDateTime(formatIsoLocal(t)), t);
}

}  // namespace
}  // namespace korvessa
