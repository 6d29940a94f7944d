// Repeat rules of iCalendar files: the store's model of an RRULE, the RRULE written for a
// modelled rule, and the occurrences a rule yields, by libical's iterator.
#pragma once

#include <optional>
#include <vector>

#include <libical/ical.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/ical_zone.h"

namespace tavori::linux_platform {

/// The store's model of an RRULE: frequency, interval, BYDAY (each day once, first-seen order),
/// BYMONTHDAY, BYMONTH, and the end: UNTIL as an instant (read with `clock`; a DATE is the last
/// second of that day) or COUNT. Nullopt for the frequencies below daily, which the model does
/// not have. Parts outside the model (BYSETPOS, BYWEEKNO, ...) are left out of the value.
std::optional<RecurrenceRule> modelRule(const icalrecurrencetype& rule, const WallClock& clock);

/// How a series' UNTIL is written: in UTC for zoned starts, as a DATE for all-day events, as a
/// floating wall time for floating events (all as the standard requires).
enum class UntilForm { utc, date, floating };

/// The RRULE of `rule`, with its UNTIL in `form` (wall times taken with `clock`), each list
/// deduplicated in first-seen order (other programs read BYDAY as a set), values outside their
/// range dropped and COUNT capped at INT_MAX. Nullopt for a frequency outside the four the store
/// knows, an interval above libical's 32,767 and an UNTIL past the year 9999: written, those
/// would be another rule.
std::optional<icalrecurrencetype> icalRule(const RecurrenceRule& rule, UntilForm form,
                                           const WallClock& clock);

/// The series a rule repeats: its first start, whether it counts in days, and its clock.
struct RuleSeries {
  LocalTime start;
  bool allDay = false;
  const WallClock* clock = nullptr;
};

/// Who works out the dates of a rule: libical's iterator, or (`fastest`) a plain count of days
/// for daily rules without BY parts and weekly rules on plain weekdays, which give the same
/// dates at a hundredth of the cost.
enum class RuleEngine { fastest, libical };

/// Appends to `starts`, in order, the wall times after `series.start` at which `rule` starts an
/// occurrence before `windowEnd`. The series' start is always its first occurrence and counts
/// towards COUNT. Without COUNT the dates start at (or shortly before) `from`, so the cost
/// follows the window and not the age of the series. Frequencies below daily, and rules no date can
/// satisfy (the 30th of February), yield nothing; repeated list entries yield each date once. Each
/// date looked at is paid from `budget`; when it runs out, the dates stop where they are and the
/// budget says so.
void expandRule(icalrecurrencetype rule, const RuleSeries& series, LocalTime from,
                Instant windowEnd, std::vector<LocalTime>& starts, WorkBudget& budget,
                RuleEngine engine = RuleEngine::fastest);

}  // namespace tavori::linux_platform
