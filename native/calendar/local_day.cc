#include "native/calendar/local_day.h"

#include <chrono>

#include "native/core/zone.h"

namespace tavori {

namespace {

/// The first instant at or after the local midnight that begins `day`. For a midnight in a gap
/// the date library returns the instant the gap ends; `earliest` picks the first of two
/// midnights.
Instant boundary(date::year_month_day day, const date::time_zone& zone) {
  return Instant{toSys(zone, date::local_days{day}, date::choose::earliest)};
}

}  // namespace

date::year_month_day localDay(Instant instant, const date::time_zone& zone) {
  return date::year_month_day{date::floor<date::days>(toLocal(zone, instant))};
}

std::optional<Instant> startOfDay(date::year_month_day day, const date::time_zone& zone) {
  Instant start = boundary(day, zone);
  // A wholly skipped day's boundary already lies in the next day.
  if (localDay(start, zone) != day) return std::nullopt;
  return start;
}

Instant endOfDay(date::year_month_day day, const date::time_zone& zone) {
  return boundary(date::year_month_day{date::sys_days{day} + date::days{1}}, zone);
}

}  // namespace tavori
