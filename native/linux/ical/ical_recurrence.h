// Repeat rules of iCalendar files: the store's model of an RRULE, the RRULE written for a
// modelled rule, and the occurrences a rule yields, by libical's iterator.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <libical/ical.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/ical/ical_zone.h"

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

/// The dates libical's iterator gives for a rule, worked out within a budget. libical checks
/// every candidate of a rule against its parts, a second at a time where BYSECOND lists every
/// second: one step can look at a hundred million candidates to find the next 29 February. Here
/// libical is given the rule without BYHOUR, BYMINUTE and BYSECOND, and so steps through days
/// (or weeks, months, years: the rule's periods); the times of each day it finds are added here,
/// in the order libical gives them, so the dates are libical's own. Every period libical stepped
/// through to find the next day is paid from the budget, as is every date handed out, and so
/// is a search that found nothing more (up to the rule's UNTIL, or the end of 2582, where
/// libical gives up).
class RuleDates {
 public:
  /// The dates of `rule` from `start`, in libical's order (a wall time can come back earlier
  /// than the one before it, as a list such as BYHOUR=9,8 gives it). `splitTimes` false hands
  /// the whole rule to libical, as it is (for comparison).
  RuleDates(icalrecurrencetype rule, LocalTime start, bool allDay, bool splitTimes = true);

  /// False when libical refuses the rule, or no date can satisfy it: then there are no dates.
  explicit operator bool() const { return iterator_ != nullptr; }

  /// Goes on from `from` instead of from the start (only without COUNT); false when libical
  /// cannot.
  bool setStart(LocalTime from);

  /// The next date, or none after the last one or when the budget is spent (the budget says
  /// which).
  std::optional<LocalTime> next(WorkBudget& budget);

 private:
  /// Periods of the rule's frequency from one date to another.
  long long periodsBetween(LocalTime from, LocalTime to) const;

  std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> iterator_;
  icalrecurrencetype_frequency frequency_ = ICAL_NO_RECURRENCE;
  long long interval_ = 1;
  bool allDay_ = false;
  LocalTime start_;
  // Where the times of a day are added here: the rule's times of day, libical's order; the
  // day being handed out and the next time of it; the rule's own COUNT and UNTIL.
  bool split_ = false;
  std::vector<std::chrono::seconds> times_;
  std::optional<icaltimetype> day_;
  std::size_t nextTime_ = 0;
  int count_ = 0, given_ = 0;
  icaltimetype until_{};
  std::optional<LocalTime> lastDay_;
  // Where libical gives up searching (the rule's UNTIL, else the end of 2582), the COUNT it was
  // given and the dates it gave: a rule that ends before its COUNT ended in a search.
  LocalTime searchEnd_;
  int libicalCount_ = 0, libicalGiven_ = 0;
};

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
