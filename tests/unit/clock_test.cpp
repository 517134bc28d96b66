// The date and time texts from a fixed clock (padding, the rounding and its
// carry), and the system clock against time(2).
#include "system/clock.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

namespace bifolix {
namespace {

// Hands back the same reading on every call, so the texts below depend on their table rows alone.
class FixedClock final : public Clock {
public:
    explicit FixedClock(ClockReading reading) : reading_(reading) {}
    ClockReading now() override {
        ++reads;
        return reading_;
    }
    // Counts calls to now(). A text put together from two reads could mix fields from either side
    // of a tick, so the tests expect exactly one read per text.
    int reads = 0;

private:
    ClockReading reading_;
};

TEST(Clock, DateText) {
    struct Case {
        int year, month, day;
        std::string text;
    };
    // Month comes first. The year is padded to four digits, so 812 gives 0812, but a longer one
    // such as 12345 is kept whole.
    const Case cases[] = {
        {2000, 1, 1, "01-01-2000"},   {1999, 12, 31, "12-31-1999"}, {2087, 3, 5, "03-05-2087"},
        {2024, 12, 21, "12-21-2024"}, {812, 7, 4, "07-04-0812"},    {12345, 6, 9, "06-09-12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FixedClock clock({c.year, c.month, c.day, 12, 0, 0, 0});
        EXPECT_EQ(c.text, current_date_text(clock).bytes());
        EXPECT_EQ(1, clock.reads);
    }
}

TEST(Clock, TimeText) {
    struct Case {
        int hour, minute, second, hundredths;
        std::string text;
    };
    // Hundredths round to the nearest second, with 50 going up, and the carry runs through minutes
    // and hours: 9:59:59.50 gives 10:00:00. It stops at the hours, so 23:59:59.50 gives 24:00:00
    // and not 00:00:00. A second of 60 carries even with no hundredths: 12:30:60 gives 12:31:00.
    const Case cases[] = {
        {9, 5, 7, 49, "09:05:07"},    {9, 5, 7, 50, "09:05:08"},    {9, 5, 7, 20, "09:05:07"},
        {9, 5, 59, 50, "09:06:00"},   {9, 59, 59, 50, "10:00:00"},  {9, 59, 59, 49, "09:59:59"},
        {0, 0, 0, 0, "00:00:00"},     {23, 59, 59, 49, "23:59:59"}, {23, 59, 59, 50, "24:00:00"},
        {23, 59, 59, 99, "24:00:00"}, {12, 30, 60, 0, "12:31:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FixedClock clock({2024, 5, 6, c.hour, c.minute, c.second, c.hundredths});
        EXPECT_EQ(c.text, current_time_text(clock).bytes());
        EXPECT_EQ(1, clock.reads);
    }
}

// Local fields compared as if they were UTC, so no time zone or DST rule matters.
time_t as_seconds(const ClockReading& r) {
    tm fields{};
    // tm counts years from 1900 and months from 0, so May 2024 is stored as 124 and 4.
    fields.tm_year = r.year - 1900;
    fields.tm_mon = r.month - 1;
    fields.tm_mday = r.day;
    fields.tm_hour = r.hour;
    fields.tm_min = r.minute;
    fields.tm_sec = r.second;
    return ::timegm(&fields);
}

TEST(Clock, SystemClockReadsLocalTime) {
    SystemClock clock;
    const time_t before = ::time(nullptr);
    const ClockReading reading = clock.now();
    tm local{};
    ASSERT_NE(nullptr, ::localtime_r(&before, &local));
    const ClockReading expected{local.tm_year + 1900,
                                local.tm_mon + 1,
                                local.tm_mday,
                                local.tm_hour,
                                local.tm_min,
                                local.tm_sec,
                                0};
    // time(2) was read before the clock, so the reading may be slightly later; the three seconds
    // allow for that delay and for the dropped hundredths.
    EXPECT_NEAR(static_cast<double>(as_seconds(expected)), static_cast<double>(as_seconds(reading)),
                3.0);
    EXPECT_GE(reading.hundredths, 0);
    EXPECT_LE(reading.hundredths, 99);
    // Each text reads the running clock anew, so only its length can be checked.
    EXPECT_EQ(10u, current_date_text(clock).size());
    EXPECT_EQ(8u, current_time_text(clock).size());
}

}  // namespace
}  // namespace bifolix
