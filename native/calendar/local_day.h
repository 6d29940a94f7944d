// Calendar days of the Gregorian calendar as a time zone sees them.
//
// A day begins at the first instant whose local date is that day. That is local midnight, except
// where a clock change skips midnight (America/Sao_Paulo started summer time at 00:00 until 2019):
// there the day begins when the gap ends, at 01:00, as the platform's calendar has it. Where
// midnight happens twice (clocks put back to 00:00) the first one counts. A zone can skip a whole
// day (Pacific/Apia went from 29 to 31 December 2011); such a day has no beginning at all.
#pragma once

#include <optional>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "native/core/time.h"

namespace tavori {

/// The day on which `instant` falls in `zone`.
date::year_month_day localDay(Instant instant, const date::time_zone& zone);

/// The first instant of `day` in `zone` (see above); none when the zone skips the whole day.
std::optional<Instant> startOfDay(date::year_month_day day, const date::time_zone& zone);

/// The instant just after `day` in `zone`: the first instant of the next day that `zone` has.
Instant endOfDay(date::year_month_day day, const date::time_zone& zone);

}  // namespace tavori
