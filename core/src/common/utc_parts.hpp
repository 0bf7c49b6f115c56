// A UTC time as the calendar and the clock show it, for the texts that metadata formats store.
#pragma once

namespace sun_align::detail {

struct UtcParts {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

/// The parts of `utc_seconds` (since 1970-01-01), rounded to the millisecond.
UtcParts utc_parts(double utc_seconds);

}  // namespace sun_align::detail
