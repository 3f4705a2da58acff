/*
 * Checks the text forms of durations and times: duration text, rounding of nanosecond counts and
 * Time values to whole seconds, and the local time texts. The LocalZone fixture pins TZ to a
 * CET/CEST rule and calls tzset before each test, then restores the earlier zone afterwards, so
 * the results do not depend on the machine's zone.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

namespace {

// From the cases: below a second, one unit with only the digits needed ("1.5µs"). From a minute
// on, hours, minutes and seconds, with zero parts kept after the first ("4m0s"). A fraction keeps
// all nine digits when the last one is set.
TEST(DurationText, Forms) {
    struct Case {
        int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {1'500, "1.5µs"},
        {2'500'000, "2.5ms"},
        {2'500'000'000LL, "2.5s"},
        {240'000'000'000LL, "4m0s"},
        {3'605'000'000'000LL, "1h0m5s"},
        {7'384'000'000'000LL, "2h3m4s"},
        {-1'000'000'000LL, "-1s"},
        {1'000'000'001LL, "1.000000001s"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::durationText(c.ns), c.text) << c.ns;
}

// Halves round away from zero: 500'000'000 gives one second, -500'000'000 minus one; 61.4 s gives
// 61 s.
TEST(DurationText, RoundingToWholeSeconds) {
    EXPECT_EQ(platform::roundDurationToSecond(499'999'999), 0);
    EXPECT_EQ(platform::roundDurationToSecond(500'000'000), 1'000'000'000);
    EXPECT_EQ(platform::roundDurationToSecond(-500'000'000), -1'000'000'000);
    EXPECT_EQ(platform::roundDurationToSecond(61'400'000'000LL), 61'000'000'000LL);
    EXPECT_EQ(platform::roundToSecond({10, 499'999'999}).sec, 10);
    EXPECT_EQ(platform::roundToSecond({10, 500'000'000}).sec, 11);
}

class LocalZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        // POSIX rule: standard time one hour east of UTC, summer time from the last Sunday in
        // March until 03:00 on the last Sunday in October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ is put back as unset rather than set to a saved value.
        if (hadTz_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(LocalZone, ReportAndTimeTexts) {
    // 2025-03-07 13:15:09.0456 UTC is 14:15:09 in CET.
    platform::Time t{1741353309, 45'600'000};
    // The fraction keeps its significant digits (45'600'000 ns shows as .0456) and is left out
    // when zero.
    EXPECT_EQ(platform::timeText(t), "2025-03-07 14:15:09.0456 +0100 CET");
    EXPECT_EQ(platform::timeText({1741353309, 0}), "2025-03-07 14:15:09 +0100 CET");
    EXPECT_EQ(platform::errorStampText(t), "2025/03/07 14:15:09");
}

// The report date keeps the afternoon: a 24-hour clock, so that midnight,
// noon and the evening stay apart and sort in the order of the day.
TEST_F(LocalZone, ReportDateOnA24HourClock) {
    struct Case {
        platform::Time t;
        const char* text;
    } cases[] = {
        {{1741353309, 45'600'000}, "03/07/2025 14;15;09.045"},
        {{1741302000, 0}, "03/07/2025 00;00;00.000"},        // midnight
        {{1741305540, 999'999'999}, "03/07/2025 00;59;00.999"},
        {{1741345200, 0}, "03/07/2025 12;00;00.000"},        // noon
        {{1741380420, 0}, "03/07/2025 21;47;00.000"},
        {{1741388399, 0}, "03/07/2025 23;59;59.000"},
        // Summer time: 21:47 in CEST is 19:47 UTC.
        {{1751831220, 0}, "07/06/2025 21;47;00.000"},
    };
    // Milliseconds are cut, not rounded: 999'999'999 ns shows as .999 without moving the minute.
    for (const auto& c : cases) EXPECT_EQ(platform::reportDateText(c.t), c.text) << c.t.sec;
}

}  // namespace
