// The local date and time as the sheet header shows them: the clock behind an
// interface (the system's, or a fixed one in tests) and the two fixed-form texts.
#pragma once

#include "text/text.hpp"

namespace bifolix {

struct ClockReading {
    int year, month, day, hour, minute, second, hundredths;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual ClockReading now() = 0;
};

// The machine's local time, read to the hundredth.
class SystemClock final : public Clock {
public:
    ClockReading now() override;
};

// "mm-dd-yyyy"; a year outside 0 to 9999 is written with the digits it has.
Text current_date_text(Clock& clock);

// "hh:mm:ss", rounded to the nearest second with the carry running into the
// hour; from 23:59:59.50 on that gives "24:00:00", and the date is not advanced.
Text current_time_text(Clock& clock);

}  // namespace bifolix
