// The repeat rule of a mirrored event, from the host's recurrence object:
//
//   {"repeat": "weekly", "every": 2, "weekdays": ["mon", "wed"], "until": "2025-06-30"}
//
//   "repeat"       "none", "daily", "weekly", "monthly" or "yearly", exactly so written
//   "every"        the interval, a whole number of at least 1; 1 when absent (a store that
//                  cannot hold it refuses the save)
//   "until"        the last day of the series, "yyyy-MM-dd"; the series ends at 23:59:59 of it
//   "occurrences"  how many times the event happens, at least 1; looked at only when "until"
//                  gives no end
//   "weekdays"     "sun" ... "sat" in any letter case, for weekly rules only; order and
//                  repetitions are kept
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/core/json.h"

namespace tavori {

/// A recurrence object as read from the request, before it meets an event.
struct MirrorRecurrence {
  enum class Change {
    /// No object, an empty one, or a "repeat" that is absent, not a string, or "none".
    clear,
    /// A "repeat" outside the table ("Daily", "None"), or an "every" that is present but not a
    /// whole number of at least 1 ("2", 1.5, 0): the event keeps the rules it has.
    keep,
    replace,
  };
  Change change = Change::clear;
  // The rule, for `replace`. An unusable "until", "occurrences" or "weekdays" is left out on
  // its own.
  RecurrenceFrequency frequency = RecurrenceFrequency::daily;
  std::int64_t interval = 1;
  std::optional<date::year_month_day> until = {};
  std::optional<std::int64_t> occurrences = {};
  /// The recognised weekdays, in order with repetitions; used by weekly rules only.
  std::vector<RecurrenceDayOfWeek> weekdays = {};
};

/// Reads the "recurrence" value of a mirrored event (null when absent). Never fails.
MirrorRecurrence mirrorRecurrence(const Json* recurrence);

/// Replaces, clears or keeps `event`'s repeat rules as `recurrence` says; never fails.
///
/// Monthly rules repeat on the start's day of the month, yearly ones on its day and month. That
/// day, and the "until" day, are read in `zone`: the event's own zone, or the system's zone for
/// a floating or all-day event. The series ends at the last second of the "until" day; a day
/// `zone` skips ends it by "occurrences" instead, as if "until" were absent.
void applyMirrorRecurrence(const MirrorRecurrence& recurrence, Event& event,
                           const date::time_zone& zone);

}  // namespace tavori
