// The clock on Linux (CLOCK_REALTIME in the local time zone) and the date and
// time texts built from one reading each.
#include "system/clock.hpp"

#include <time.h>

#include <cstdio>
#include <string>

namespace bifolix {

namespace {

std::string two_digits(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", value);
    return digits;
}

}  // namespace

ClockReading SystemClock::now() {
    timespec moment{};
    ::clock_gettime(CLOCK_REALTIME, &moment);
    tm local{};
    if (::localtime_r(&moment.tv_sec, &local) == nullptr) return {1970, 1, 1, 0, 0, 0, 0};
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(moment.tv_nsec / 10'000'000)};
}

Text current_date_text(Clock& clock) {
    const ClockReading reading = clock.now();
    char year[16];
    std::snprintf(year, sizeof year, reading.year >= 0 && reading.year <= 9999 ? "%04d" : "%d",
                  reading.year);
    return Text(two_digits(reading.month) + "-" + two_digits(reading.day) + "-" + year);
}

Text current_time_text(Clock& clock) {
    const ClockReading reading = clock.now();
    int second = reading.second + (reading.hundredths >= 50 ? 1 : 0);
    int minute = reading.minute;
    int hour = reading.hour;
    // A leap second (60) carries like a rounded 59.
    if (second >= 60) {
        second -= 60;
        ++minute;
    }
    if (minute >= 60) {
        minute -= 60;
        ++hour;
    }
    return Text(two_digits(hour) + ":" + two_digits(minute) + ":" + two_digits(second));
}

}  // namespace bifolix
