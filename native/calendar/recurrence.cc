#include "native/calendar/recurrence.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "native/calendar/local_day.h"

namespace tavori {

namespace {

constexpr std::array<std::pair<std::string_view, RecurrenceFrequency>, 4> frequencies{{
    {"daily", RecurrenceFrequency::daily},
    {"weekly", RecurrenceFrequency::weekly},
    {"monthly", RecurrenceFrequency::monthly},
    {"yearly", RecurrenceFrequency::yearly},
}};

constexpr std::array<std::pair<std::string_view, Weekday>, 7> weekdayNames{{
    {"sun", Weekday::sunday},
    {"mon", Weekday::monday},
    {"tue", Weekday::tuesday},
    {"wed", Weekday::wednesday},
    {"thu", Weekday::thursday},
    {"fri", Weekday::friday},
    {"sat", Weekday::saturday},
}};

std::optional<RecurrenceFrequency> frequencyNamed(std::string_view name) {
  for (const auto& [text, frequency] : frequencies)
    if (text == name) return frequency;
  return std::nullopt;
}

/// The weekday a list element names, in any letter case. ASCII lowering is enough: no character
/// outside ASCII lowers to one of the letters of these names.
std::optional<Weekday> weekdayNamed(std::string_view name) {
  if (name.size() != 3) return std::nullopt;
  const std::string lowered = asciiLowercase(name);
  for (const auto& [text, weekday] : weekdayNames)
    if (text == lowered) return weekday;
  return std::nullopt;
}

/// The recognised weekdays of "weekdays", in order with repetitions. A list that is not all
/// strings counts as empty.
std::vector<RecurrenceDayOfWeek> weekdaysOf(const Json& recurrence) {
  std::vector<RecurrenceDayOfWeek> days;
  const Json* list = member(recurrence, "weekdays");
  if (!list || !list->is_array()) return days;
  for (const Json& element : *list)
    if (!element.is_string()) return {};
  for (const Json& element : *list)
    if (std::optional<Weekday> weekday = weekdayNamed(element.get_ref<const std::string&>()))
      days.push_back(RecurrenceDayOfWeek{*weekday, 0});
  return days;
}

std::optional<std::int64_t> countOf(const Json& recurrence) {
  const Json* occurrences = member(recurrence, "occurrences");
  if (!occurrences) return std::nullopt;
  // Counts beyond 64 bits are not a count a store can keep; the series then has no end.
  std::optional<std::int64_t> count = wholeInteger(*occurrences);
  if (!count || *count < 1) return std::nullopt;
  return count;
}

/// The end of a series: the last second of the "until" day in `zone`, else after its count.
/// A day the zone skips gives no end by date: its text would not survive being written back.
std::optional<RecurrenceEnd> endOf(const MirrorRecurrence& recurrence,
                                   const date::time_zone& zone) {
  if (recurrence.until && startOfDay(*recurrence.until, zone))
    return RecurrenceEnd::withEndDate(endOfDay(*recurrence.until, zone) - std::chrono::seconds{1});
  if (recurrence.occurrences) return RecurrenceEnd::withOccurrenceCount(*recurrence.occurrences);
  return std::nullopt;
}

}  // namespace

MirrorRecurrence mirrorRecurrence(const Json* recurrence) {
  using Change = MirrorRecurrence::Change;
  if (!recurrence || !recurrence->is_object() || recurrence->empty()) return {};
  const std::string* repeat = stringMember(*recurrence, "repeat");
  if (!repeat || *repeat == "none") return {};
  std::optional<RecurrenceFrequency> frequency = frequencyNamed(*repeat);
  if (!frequency) return {.change = Change::keep};

  MirrorRecurrence read{.change = Change::replace, .frequency = *frequency};
  if (const Json* every = member(*recurrence, "every")) {
    // Any whole interval is a rule; a store that cannot hold it refuses the save, so the event
    // never keeps another rule than the one asked for.
    std::optional<std::int64_t> value = wholeInteger(*every);
    if (!value || *value < 1) return {.change = Change::keep};
    read.interval = *value;
  }
  if (const std::string* until = stringMember(*recurrence, "until"))
    read.until = parseCalendarDay(*until);
  read.occurrences = countOf(*recurrence);
  read.weekdays = weekdaysOf(*recurrence);
  return read;
}

void applyMirrorRecurrence(const MirrorRecurrence& recurrence, Event& event,
                           const date::time_zone& zone) {
  switch (recurrence.change) {
    case MirrorRecurrence::Change::clear: event.recurrenceRules.clear(); return;
    case MirrorRecurrence::Change::keep: return;
    case MirrorRecurrence::Change::replace: break;
  }
  date::year_month_day start = localDay(event.startDate, zone);
  int dayOfMonth = static_cast<int>(unsigned{start.day()});
  int month = static_cast<int>(unsigned{start.month()});

  RecurrenceRule rule;
  rule.frequency = recurrence.frequency;
  rule.interval = recurrence.interval;
  rule.end = endOf(recurrence, zone);
  switch (recurrence.frequency) {
    case RecurrenceFrequency::daily: break;
    case RecurrenceFrequency::weekly:
      if (!recurrence.weekdays.empty()) rule.daysOfTheWeek = recurrence.weekdays;
      break;
    case RecurrenceFrequency::monthly: rule.daysOfTheMonth = std::vector<int>{dayOfMonth}; break;
    case RecurrenceFrequency::yearly:
      rule.daysOfTheMonth = std::vector<int>{dayOfMonth};
      rule.monthsOfTheYear = std::vector<int>{month};
      break;
  }
  event.recurrenceRules = {std::move(rule)};
}

}  // namespace tavori
