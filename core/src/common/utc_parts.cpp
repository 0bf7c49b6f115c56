/*
 * Splits a count of seconds into date and clock fields, all derived from one rounded millisecond
 * count so that a carry reaches the date.
 */
#include "common/utc_parts.hpp"

#include <chrono>
#include <cmath>

namespace sun_align::detail {

UtcParts utc_parts(double utc_seconds) {
    using namespace std::chrono;
    const auto millis = sys_time<milliseconds>(milliseconds(std::llround(utc_seconds * 1000.0)));
    // Flooring keeps the clock non-negative before 1970: -0.001 gives 1969-12-31 23:59:59.999.
    const auto day = floor<days>(millis);
    const year_month_day date{day};
    const hh_mm_ss clock{millis - day};
    return {int(date.year()),
            unsigned(date.month()),
            unsigned(date.day()),
            static_cast<int>(clock.hours().count()),
            static_cast<int>(clock.minutes().count()),
            static_cast<int>(clock.seconds().count()),
            static_cast<int>(clock.subseconds().count())};
}

}  // namespace sun_align::detail
