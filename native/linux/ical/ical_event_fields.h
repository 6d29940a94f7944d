// One VEVENT read into the store's model: when it happens, how long it lasts, and what it says.
// Shared by the event file, which reads and writes a whole object, and occurrence expansion.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <date/date.h>
#include <libical/ical.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/ical/ical_zone.h"

namespace tavori::linux_platform {

/// The first and last instants, and the last wall time, a record can hold: date-time text has
/// four-digit years.
constexpr Instant firstInstant{date::sys_days{date::year{0} / 1 / 1}.time_since_epoch()};
constexpr LocalTime lastWallTime{date::local_days{date::year{9999} / 12 / 31} +
                                 std::chrono::hours{23} + std::chrono::minutes{59} +
                                 std::chrono::seconds{59}};
constexpr Instant lastInstant{lastWallTime.time_since_epoch()};

/// A length far beyond any calendar (a DURATION of a billion weeks) reaches past its last day.
constexpr date::days unboundedLength{366 * 10000};

/// The end of an occurrence from `start` to `end`: never before its start, and at most the last
/// instant a record can hold.
inline Instant boundedEnd(Instant start, Instant end) {
  return std::max(std::min(end, lastInstant), start);
}

/// When an event starts and how long each of its occurrences lasts.
struct Timing {
  bool allDay = false;
  /// Reads the wall times: the system's zone for all-day dates.
  const WallClock* clock = nullptr;
  LocalTime start{};
  /// An all-day length, or the days and weeks of a DURATION: counted on the calendar.
  date::days days{0};
  /// The rest of the length: elapsed time.
  std::chrono::seconds elapsed{0};

  Instant startInstant() const { return clock->instant(start); }
  Instant endFor(LocalTime occurrence) const {
    Instant begin = clock->instant(occurrence);
    if (isUnbounded()) return boundedEnd(begin, lastInstant);
    return boundedEnd(begin, clock->instant(std::min(occurrence + days, lastWallTime)) + elapsed);
  }
  bool isUnbounded() const { return days >= unboundedLength || elapsed >= unboundedLength; }

  /// Takes the length of a DURATION; a negative one is no length.
  void setLength(const icaldurationtype& length) {
    if (length.is_neg) return;
    days = date::days{static_cast<long>(length.weeks) * 7 + length.days};
    elapsed = std::chrono::hours{length.hours} + std::chrono::minutes{length.minutes} +
              std::chrono::seconds{length.seconds};
  }
};

/// Visits the properties of `kind`, gathered first so that `visit` may remove the one it is given.
template <typename Visit>
void eachProperty(icalcomponent* component, icalproperty_kind kind, Visit visit) {
  std::vector<icalproperty*> found;
  for (icalproperty* property = icalcomponent_get_first_property(component, kind); property;
       property = icalcomponent_get_next_property(component, kind))
    found.push_back(property);
  for (icalproperty* property : found) visit(property);
}

/// Visits the child components of `kind`, gathered first as in eachProperty.
template <typename Visit>
void eachComponent(icalcomponent* parent, icalcomponent_kind kind, Visit visit) {
  std::vector<icalcomponent*> found;
  for (icalcomponent* child = icalcomponent_get_first_component(parent, kind); child;
       child = icalcomponent_get_next_component(parent, kind))
    found.push_back(child);
  for (icalcomponent* child : found) visit(child);
}

/// The timing of one VEVENT. An overriding VEVENT without an end of its own lasts as long as
/// its `series`.
std::optional<Timing> timingOf(icalcomponent* event, ZoneResolver& zones, const Timing* series);

/// The rules of `event` the store can model, read on its clock.
std::vector<RecurrenceRule> rulesOf(icalcomponent* event, const Timing& timing);

/// The fields of one VEVENT at its own times; `rules` are the series'. Identifier and calendar
/// are the `prototype`'s.
Event eventOf(icalcomponent* component, const Timing& timing, std::vector<RecurrenceRule> rules,
              const Event& prototype, ZoneResolver& zones);

/// Whether `event` replaces one occurrence of a series (it has a RECURRENCE-ID).
bool isOverride(icalcomponent* event);

bool isCancelled(icalcomponent* component);

}  // namespace tavori::linux_platform
