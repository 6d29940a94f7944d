#include "native/calendar/local_day.h"

#include <chrono>

namespace tavori {

namespace {

/// Reads exactly `count` ASCII digits at `at`, advancing past them.
bool digits(std::string_view text, std::size_t& at, int count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

/// The first instant at or after the local midnight that begins `day`. For a midnight in a gap
/// the date library returns the instant the gap ends; `earliest` picks the first of two
/// midnights.
Instant boundary(date::year_month_day day, const date::time_zone& zone) {
  return zone.to_sys(date::local_days{day}, date::choose::earliest);
}

}  // namespace

std::optional<date::year_month_day> parseCalendarDay(std::string_view text) {
  // Years of more than four digits would round-trip too, but no event file can hold them.
  std::size_t at = 0;
  int year, month, day;
  if (text.size() != 10 || !digits(text, at, 4, year) || text[at++] != '-' ||
      !digits(text, at, 2, month) || text[at++] != '-' || !digits(text, at, 2, day))
    return std::nullopt;
  // The formatter's year is the year of the era: there is no year 0000 to write back.
  if (year == 0) return std::nullopt;
  date::year_month_day parsed{date::year{year}, date::month(static_cast<unsigned>(month)),
                              date::day(static_cast<unsigned>(day))};
  if (!parsed.ok()) return std::nullopt;
  return parsed;
}

date::year_month_day localDay(Instant instant, const date::time_zone& zone) {
  return date::year_month_day{date::floor<date::days>(zone.to_local(instant))};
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
