#include "native/linux/ical/ical_described_zone.h"

#include <algorithm>

#include "native/core/zone.h"
#include "native/linux/ical/ical_recurrence.h"

namespace tavori::linux_platform {

using namespace std::chrono;

std::unique_ptr<DescribedZone> DescribedZone::from(icalcomponent* vtimezone, WorkBudget& budget) {
  std::unique_ptr<DescribedZone> zone(new DescribedZone(budget));
  for (icalcomponent* child = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(child);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    icalproperty* dtstart = icalcomponent_get_first_property(child, ICAL_DTSTART_PROPERTY);
    icalproperty* to = icalcomponent_get_first_property(child, ICAL_TZOFFSETTO_PROPERTY);
    icalproperty* from = icalcomponent_get_first_property(child, ICAL_TZOFFSETFROM_PROPERTY);
    std::optional<LocalTime> start =
        dtstart ? localTime(icalproperty_get_dtstart(dtstart)) : std::nullopt;
    if (!start || !to) continue;
    Observance observance;
    observance.start = *start;
    observance.after = seconds{icalproperty_get_tzoffsetto(to)};
    observance.before = from ? seconds{icalproperty_get_tzoffsetfrom(from)} : observance.after;
    // No zone changes its clocks more than twice a year; rules below daily count only their
    // first change, as those of events do (libical's iterator takes a millisecond a step to
    // find its place in them).
    if (icalproperty* rrule = icalcomponent_get_first_property(child, ICAL_RRULE_PROPERTY)) {
      icalrecurrencetype rule = icalproperty_get_rrule(rrule);
      if (rule.freq == ICAL_DAILY_RECURRENCE || rule.freq == ICAL_WEEKLY_RECURRENCE ||
          rule.freq == ICAL_MONTHLY_RECURRENCE || rule.freq == ICAL_YEARLY_RECURRENCE)
        observance.rule = rule;
    }
    for (icalproperty* rdate = icalcomponent_get_first_property(child, ICAL_RDATE_PROPERTY); rdate;
         rdate = icalcomponent_get_next_property(child, ICAL_RDATE_PROPERTY)) {
      if (!budget.spend()) return nullptr;
      icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
      icaltimetype time = icaltime_is_null_time(value.time) ? value.period.start : value.time;
      if (std::optional<LocalTime> date = localTime(time)) observance.dates.push_back(*date);
    }
    std::sort(observance.dates.begin(), observance.dates.end());
    zone->observances_.push_back(std::move(observance));
  }
  if (zone->observances_.empty()) return nullptr;
  return zone;
}

template <typename Change>
void DescribedZone::ruleChangesAround(const Observance& observance, LocalTime wall,
                                      Change change) const {
  const icalrecurrencetype& rule = *observance.rule;
  if (wall < observance.start) return;  // its first change is the DTSTART itself
  // Start a little before `wall`, at most a period or two of the rule; a rule whose dates are
  // rarer than its frequency (a monthly one in March only) looks further back, eight times as
  // far each time. COUNT needs every date from the start.
  seconds period;
  switch (rule.freq) {
    case ICAL_DAILY_RECURRENCE: period = date::days{1}; break;
    case ICAL_WEEKLY_RECURRENCE: period = date::weeks{1}; break;
    case ICAL_MONTHLY_RECURRENCE: period = date::days{31}; break;
    default: period = date::days{366}; break;
  }
  seconds lookback = period * (std::max(rule.interval, short{1}) + 1);
  for (;;) {
    bool jump = rule.count == 0 && wall - observance.start > lookback;
    if (observance.refused) return;
    RuleDates dates(rule, observance.start, false);
    if (!dates) {
      observance.refused = true;
      return;
    }
    if (jump && !dates.setStart(wall - lookback)) jump = false;
    std::optional<LocalTime> before;
    while (budget_->spend()) {
      std::optional<LocalTime> date = dates.next(*budget_);
      if (!date) break;
      if (*date > wall) {
        change(*date);
        break;
      }
      before = date;
    }
    if (before || !jump || budget_->exhausted()) {
      if (before) change(*before);
      return;
    }
    lookback *= 8;
  }
}

DescribedZone::Span DescribedZone::spanAt(sys_seconds at) const {
  if (last_.holds(at)) return last_;
  Span span{seconds{0}, farPast, farFuture};
  bool found = false;
  sys_seconds earliest = farFuture;
  seconds earliestBefore{0};
  for (const Observance& observance : observances_) {
    auto change = [&](LocalTime wall) {
      sys_seconds when = sys_seconds{wall.time_since_epoch()} - observance.before;
      if (when <= at) {
        if (!found || when >= span.from) span.from = when, span.offset = observance.after;
        found = true;
      } else {
        span.to = std::min(span.to, when);
      }
      if (when < earliest) earliest = when, earliestBefore = observance.before;
    };
    LocalTime wall = LocalTime{at.time_since_epoch()} + observance.before;
    change(observance.start);
    const std::vector<LocalTime>& dates = observance.dates;
    auto after = std::upper_bound(dates.begin(), dates.end(), wall);
    if (after != dates.end()) change(*after);
    if (after != dates.begin()) change(*std::prev(after));
    if (!dates.empty()) change(dates.front());
    if (observance.rule) ruleChangesAround(observance, wall, change);
  }
  // Before its first change a zone keeps the offset that change leaves.
  if (!found) span.offset = earliestBefore, span.from = farPast;
  last_ = span;
  return span;
}

bool DescribedZone::agreesWith(const date::time_zone& zone, int year) const {
  const sys_seconds end{date::sys_days{date::year{year + 1} / 1 / 1}};
  sys_seconds at{date::sys_days{date::year{year} / 1 / 1}};
  // A real zone changes a few times a year; one that changes more often agrees with no zone of
  // the database, and is not walked further.
  for (int step = 0; step < 16 && budget_->spend(); ++step) {
    date::sys_info database = zoneInfo(zone, at);
    Span described = spanAt(at);
    if (database.offset != described.offset) return false;
    at = std::min(database.end, described.to);
    if (at >= end) return true;
  }
  return false;
}

LocalTime DescribedZone::local(Instant instant) const {
  sys_seconds at = floor<seconds>(instant);
  return LocalTime{(at + spanAt(at).offset).time_since_epoch()};
}

Instant DescribedZone::instant(LocalTime local) const {
  const sys_seconds wall{local.time_since_epoch()};
  auto firstWall = [](const Span& span) { return span.from + span.offset; };
  auto endWall = [](const Span& span) { return span.to + span.offset; };
  Span span = spanAt(wall - spanAt(wall).offset);
  // Clock changes are hours apart at least in any zone that is not hostile, so the span of
  // `local` is this one or a neighbour; four steps end the search whatever the zone says.
  for (int step = 0; step < 4; ++step) {
    if (wall < firstWall(span) && span.from != farPast) {
      Span previous = spanAt(span.from - seconds{1});
      if (wall >= endWall(previous)) return Instant{wall - previous.offset};  // skipped
      span = previous;
    } else if (wall >= endWall(span) && span.to != farFuture) {
      Span next = spanAt(span.to);
      if (wall < firstWall(next)) return Instant{wall - span.offset};  // skipped
      span = next;
    } else {
      break;
    }
  }
  // A repeated wall time is read as its first occurrence, in the span before.
  if (span.from != farPast) {
    Span previous = spanAt(span.from - seconds{1});
    if (wall >= firstWall(previous) && wall < endWall(previous))
      return Instant{wall - previous.offset};
  }
  return Instant{wall - span.offset};
}
}  // namespace tavori::linux_platform
