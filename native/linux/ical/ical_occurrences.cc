// CalendarObject's occurrence expansion: the series' starts from its rules and extra dates, less
// what is excluded or overridden, within the budgets of one read.
#include "native/linux/ical/ical_event.h"

#include <algorithm>
#include <map>
#include <set>

#include "native/linux/ical/ical_event_fields.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/ical_recurrence.h"

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

/// Whether `count` occurrences of `series` stay within what one file may add to a read: each
/// carries the series' texts, and a long text repeated daily would fill gigabytes.
bool fitsInARead(std::size_t count, const Event& series) {
  std::size_t text = series.title.value_or("").size() + series.location.value_or("").size() +
                     series.notes.value_or("").size() + 1;
  return count <= IcalLimits::maxOccurrences && count * text <= IcalLimits::maxOccurrenceText;
}

}  // namespace

void CalendarObject::occurrences(Instant windowStart, Instant windowEnd, const Event& prototype,
                                 std::vector<Event>& out) const {
  std::optional<Timing> timing = timingOf(master_, *zones_, nullptr);
  if (!timing) return;
  auto overlaps = [&](Instant start, Instant end) {
    // An occurrence that starts where no record can say is left out, like an unreadable one.
    if (start < firstInstant || start > lastInstant) return false;
    return start < windowEnd && (end > windowStart || start >= windowStart);
  };
  auto inTimeOrder = [&out](std::size_t first) {
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
  };
  if (isOverride(master_) && !repeats()) {
    // Overridden occurrences without their series, as a calendar server keeps the occurrences
    // someone was invited to: each is an occurrence of its own. (When the first repeats, it
    // stands in for the series, as some programs write a series from an occurrence on.)
    const std::size_t first = out.size();
    std::vector<icalcomponent*> all{master_};
    all.insert(all.end(), overrides_.begin(), overrides_.end());
    for (icalcomponent* component : all) {
      std::optional<Timing> own = timingOf(component, *zones_, nullptr);
      if (!own || isCancelled(component)) continue;
      if (overlaps(own->startInstant(), own->endFor(own->start)))
        out.push_back(eventOf(component, *own, {}, prototype, *zones_));
    }
    inTimeOrder(first);
    return;
  }
  if (!repeats()) {
    if (overlaps(timing->startInstant(), timing->endFor(timing->start)))
      out.push_back(eventOf(master_, *timing, {}, prototype, *zones_));
    return;
  }

  const std::size_t first = out.size();
  // A file past its budget gives nothing, as one that cannot be parsed: a part of a series
  // would be a wrong answer.
  WorkBudget& budget = zones_->budget();
  if (!budgetShared_) budget = WorkBudget();
  std::vector<RecurrenceRule> rules = rulesOf(master_, *timing);
  const Event series = eventOf(master_, *timing, rules, prototype, *zones_);

  // Occurrences that are excluded, or replaced by a VEVENT of their own, by their start.
  std::set<Instant> replaced;
  // Whole days excluded or replaced: DATE exclusions of a timed series, and the overridden days
  // of an all-day series.
  std::set<date::local_days> replacedDays;
  eachProperty(master_, ICAL_EXDATE_PROPERTY, [&](icalproperty* property) {
    if (!budget.spend()) return;
    icaltimetype value = icalproperty_get_exdate(property);
    if (value.is_date && !timing->allDay) {
      if (std::optional<LocalTime> day = localTime(value))
        replacedDays.insert(floor<date::days>(*day));
    } else if (std::optional<Instant> at = zones_->instantOf(property, value)) {
      replaced.insert(*at);
    }
  });
  for (icalcomponent* component : overrides_) {
    if (!budget.spend()) break;
    icalproperty* id = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
    icaltimetype idValue = icalproperty_get_recurrenceid(id);
    LocalTime originalStart;
    if (timing->allDay) {
      // An all-day series is overridden by days. Some programs name the day with a date-time,
      // its midnight in some zone: the day as written is the one replaced, wherever we are.
      std::optional<LocalTime> written = localTime(idValue);
      if (!written) continue;
      originalStart = LocalTime{floor<date::days>(*written)};
      replacedDays.insert(floor<date::days>(originalStart));
    } else {
      std::optional<Instant> original = zones_->instantOf(id, idValue);
      if (!original) continue;
      replaced.insert(*original);
      originalStart = idValue.is_date ? *localTime(idValue) : timing->clock->local(*original);
    }
    if (isCancelled(component)) continue;
    std::optional<Timing> own = timingOf(component, *zones_, &*timing);
    if (!own) {  // no start of its own: it keeps the original one
      own = *timing;
      own->start = originalStart;
    }
    if (overlaps(own->startInstant(), own->endFor(own->start)))
      out.push_back(eventOf(component, *own, rules, prototype, *zones_));
  }
  const std::size_t overridden = out.size() - first;

  // The starts of the series: its first, the rules' and the extra dates. Rules jump to the
  // earliest start whose occurrence can still reach into the window; an occurrence of unbounded
  // length reaches it from the series' first start.
  std::vector<LocalTime> starts{timing->start};
  LocalTime from = timing->isUnbounded() ? timing->start
                                         : timing->clock->local(windowStart - timing->elapsed) -
                                               timing->days - date::days{2};
  RuleSeries ruleSeries{timing->start, timing->allDay, timing->clock};
  eachProperty(master_, ICAL_RRULE_PROPERTY, [&](icalproperty* property) {
    expandRule(icalproperty_get_rrule(property), ruleSeries, from, windowEnd, starts, budget);
  });
  // An extra date given as a period lasts as long as its period, not as the series.
  std::map<LocalTime, Instant> periodEnds;
  // Extra dates at an instant that no wall time of the series' clock names as it reads them (the
  // second pass of a repeated hour, given in UTC): kept as instants, each with its end.
  std::vector<std::pair<Instant, Instant>> exactStarts;
  eachProperty(master_, ICAL_RDATE_PROPERTY, [&](icalproperty* property) {
    if (!budget.spend()) return;
    icaldatetimeperiodtype value = icalproperty_get_rdate(property);
    const bool isPeriod = icaltime_is_null_time(value.time);
    icaltimetype time = isPeriod ? value.period.start : value.time;
    std::optional<LocalTime> start;
    if (time.is_date && timing->allDay) {
      start = localTime(time);
    } else if (std::optional<Instant> at = zones_->instantOf(property, time)) {
      start = timing->clock->local(*at);
      if (!timing->allDay && timing->clock->instant(*start) != *at) {
        Instant end = *at + (timing->endFor(*start) - timing->clock->instant(*start));
        if (isPeriod && !icaltime_is_null_time(value.period.end)) {
          if (std::optional<Instant> periodEnd = zones_->instantOf(property, value.period.end))
            end = *periodEnd;
        } else if (isPeriod) {
          Timing period = *timing;
          period.days = date::days{0};
          period.elapsed = seconds{0};
          period.setLength(value.period.duration);
          end = *at + (period.endFor(*start) - period.clock->instant(*start));
        }
        exactStarts.emplace_back(*at, boundedEnd(*at, end));
        return;
      }
    }
    if (!start) return;
    starts.push_back(*start);
    if (!isPeriod || *start == timing->start) return;  // the first start keeps the series' length
    if (!icaltime_is_null_time(value.period.end)) {
      if (std::optional<Instant> end = zones_->instantOf(property, value.period.end))
        periodEnds[*start] = *end;
    } else {
      Timing period = *timing;
      period.days = date::days{0};
      period.elapsed = seconds{0};
      period.setLength(value.period.duration);
      periodEnds[*start] = period.endFor(*start);
    }
  });
  if (budget.exhausted()) {
    out.resize(first);
    return;
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  // Adds one occurrence; false, with the series taken out again, when a read could not hold it.
  auto add = [&](Instant startInstant, Instant endInstant) {
    if (!fitsInARead(out.size() - first + 1, series)) {
      out.resize(first);
      return false;
    }
    Event occurrence = series;
    occurrence.startDate = startInstant;
    occurrence.endDate = endInstant;
    out.push_back(std::move(occurrence));
    return true;
  };
  for (LocalTime start : starts) {
    Instant startInstant = timing->clock->instant(start);
    if (replaced.contains(startInstant) || replacedDays.contains(floor<date::days>(start)))
      continue;
    auto period = periodEnds.find(start);
    Instant endInstant = period == periodEnds.end() ? timing->endFor(start)
                                                    : boundedEnd(startInstant, period->second);
    if (!overlaps(startInstant, endInstant)) continue;
    if (!add(startInstant, endInstant)) return;
  }
  if (budget.exhausted()) {  // by its zone's clock changes
    out.resize(first);
    return;
  }
  std::size_t exact = 0;
  for (const auto& [startInstant, endInstant] : exactStarts) {
    if (replaced.contains(startInstant) || !overlaps(startInstant, endInstant)) continue;
    if (!add(startInstant, endInstant)) return;
    ++exact;
  }
  // The series' own occurrences are in order already; the overriding ones and those at exact
  // instants join them.
  if (overridden > 0 || exact > 0) inTimeOrder(first);
}

}  // namespace tavori::linux_platform
