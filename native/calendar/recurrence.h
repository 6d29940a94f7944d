// The repeat rule of a mirrored event, from the host's recurrence object:
//
//   {"repeat": "weekly", "every": 2, "weekdays": ["mon", "wed"], "until": "2025-06-30"}
//
//   "repeat"       "none", "daily", "weekly", "monthly" or "yearly", exactly so written
//   "every"        the interval, a whole number from 1 to 32,767; 1 when absent
//   "until"        the last day of the series, "yyyy-MM-dd"; the series ends at 23:59:59 of it
//   "occurrences"  how many times the event happens, at least 1; looked at only when "until"
//                  gives no end
//   "weekdays"     "sun" ... "sat" in any letter case, for weekly rules only; order and
//                  repetitions are kept
#pragma once

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/core/json.h"

namespace tavori {

/// Replaces, clears or keeps `event`'s repeat rules; never fails.
///
/// Cleared: `recurrence` null (or not an object), an empty object, or a "repeat" that is absent,
/// not a string, or "none". Kept as they were: a "repeat" outside the table ("Daily", "None") and
/// an "every" that is present but not a whole number from 1 to 32,767 ("2", 1.5, 0, 32768).
/// Otherwise one rule replaces them; an unusable "until", "occurrences" or "weekdays" is ignored
/// on its own.
///
/// Monthly rules repeat on the start's day of the month, yearly ones on its day and month. That
/// day, and the "until" day, are read in the event's zone, or in `systemZone` for a floating
/// event; so call this after the start and the zone are set.
void applyMirrorRecurrence(const Json* recurrence, Event& event, const date::time_zone& systemZone);

}  // namespace tavori
