#include "native/linux/ical_zone.h"

#include <algorithm>

namespace tavori::linux_platform {

using namespace std::chrono;

/// A zone as a file's VTIMEZONE describes it: observances (STANDARD, DAYLIGHT), each with the
/// offsets before and after its clock changes, which fall on its DTSTART, its RDATEs and the
/// dates of its RRULE. libical expands every observance from its DTSTART (1601 in many files)
/// to years ahead on first use, without limit: one that repeats every minute never finishes.
/// Here only the changes next to the instants asked for are worked out, each date of a rule
/// paid from the read's budget, and the last span between two changes is remembered, as a
/// series mostly asks about the same few.
class DescribedZone {
 public:
  /// The zone of `vtimezone`, or null when it has no observance with a start and an offset, or
  /// when its RDATEs alone are past the budget.
  static std::unique_ptr<DescribedZone> from(icalcomponent* vtimezone, WorkBudget& budget);

  Instant instant(LocalTime local) const;
  LocalTime local(Instant instant) const;

 private:
  struct Observance {
    seconds before{0}, after{0};
    LocalTime start;
    std::optional<icalrecurrencetype> rule;
    std::vector<LocalTime> dates;  // sorted
  };
  /// The offset in effect from one clock change to the next.
  struct Span {
    seconds offset{0};
    sys_seconds from, to;
    bool holds(sys_seconds at) const { return from <= at && at < to; }
  };
  // Far enough out that adding an offset never overflows.
  static constexpr sys_seconds farPast{date::sys_days{date::year{-20000} / 1 / 1}};
  static constexpr sys_seconds farFuture{date::sys_days{date::year{20000} / 1 / 1}};

  explicit DescribedZone(WorkBudget& budget) : budget_(&budget) {}
  Span spanAt(sys_seconds at) const;
  /// Calls `change` with the latest date of `observance`'s rule at or before `wall` and the
  /// first one after it, where there are such.
  template <typename Change>
  void ruleChangesAround(const Observance& observance, LocalTime wall, Change change) const;

  std::vector<Observance> observances_;
  WorkBudget* budget_;
  mutable Span last_{seconds{0}, farFuture, farPast};
};

std::unique_ptr<DescribedZone> DescribedZone::from(icalcomponent* vtimezone, WorkBudget& budget) {
  std::unique_ptr<DescribedZone> zone(new DescribedZone(budget));
  for (icalcomponent* child = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT); child;
       child = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(child);
    if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
    icalproperty* dtstart = icalcomponent_get_first_property(child, ICAL_DTSTART_PROPERTY);
    icalproperty* to = icalcomponent_get_first_property(child, ICAL_TZOFFSETTO_PROPERTY);
    icalproperty* from = icalcomponent_get_first_property(child, ICAL_TZOFFSETFROM_PROPERTY);
    std::optional<LocalTime> start = dtstart ? localTime(icalproperty_get_dtstart(dtstart)) : std::nullopt;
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
    std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> iterator(
        icalrecur_iterator_new(rule, icalTime(observance.start, false)), icalrecur_iterator_free);
    if (!iterator) return;
    if (jump && !icalrecur_iterator_set_start(iterator.get(), icalTime(wall - lookback, false))) jump = false;
    std::optional<LocalTime> before;
    while (budget_->spend()) {
      std::optional<LocalTime> date = localTime(icalrecur_iterator_next(iterator.get()));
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
    if (wall >= firstWall(previous) && wall < endWall(previous)) return Instant{wall - previous.offset};
  }
  return Instant{wall - span.offset};
}

std::optional<LocalTime> localTime(const icaltimetype& time) {
  if (icaltime_is_null_time(time)) return std::nullopt;
  date::year_month_day day{date::year{time.year}, date::month(static_cast<unsigned>(time.month)),
                           date::day(static_cast<unsigned>(time.day))};
  if (!day.ok()) return std::nullopt;
  LocalTime midnight{date::local_days{day}.time_since_epoch()};
  if (time.is_date) return midnight;
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 60)
    return std::nullopt;
  return midnight + hours{time.hour} + minutes{time.minute} + seconds{time.second};
}

icaltimetype icalTime(LocalTime local, bool isDate) {
  date::local_days day = floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> clock{local - day};
  icaltimetype time = icaltime_null_time();
  time.year = static_cast<int>(ymd.year());
  time.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  time.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  time.is_date = isDate ? 1 : 0;
  if (!isDate) {
    time.hour = static_cast<int>(clock.hours().count());
    time.minute = static_cast<int>(clock.minutes().count());
    time.second = static_cast<int>(clock.seconds().count());
  }
  return time;
}

icaltimetype icalUtcTime(Instant instant) {
  icaltimetype time =
      icalTime(LocalTime{floor<seconds>(instant).time_since_epoch()}, /*isDate=*/false);
  time.zone = icaltimezone_get_utc_timezone();
  return time;
}

WallClock WallClock::floating(const date::time_zone& systemZone) {
  WallClock clock;
  clock.zone_ = &systemZone;
  return clock;
}

WallClock WallClock::utc() {
  WallClock clock;
  clock.name_ = "UTC";
  return clock;
}

WallClock WallClock::database(const date::time_zone& zone, std::string name) {
  WallClock clock;
  clock.zone_ = &zone;
  clock.name_ = std::move(name);
  return clock;
}

WallClock WallClock::described(const DescribedZone& zone, std::optional<std::string> name) {
  WallClock clock;
  clock.described_ = &zone;
  clock.name_ = std::move(name);
  return clock;
}

Instant WallClock::instant(LocalTime local) const {
  if (described_) return described_->instant(local);
  if (!zone_) return Instant{local.time_since_epoch()};
  if (local >= steadyFrom_ && local < steadyTo_) return Instant{(local - steadyOffset_).time_since_epoch()};
  date::local_info info = zone_->get_info(local);
  if (info.result == date::local_info::unique) {
    // A clock change moves wall times by at most a day (Apia skipped one), so two days off
    // this period's edges no other offset can apply.
    constexpr date::days clear{2};
    steadyOffset_ = info.first.offset;
    steadyFrom_ = LocalTime{(info.first.begin + info.first.offset + clear).time_since_epoch()};
    steadyTo_ = LocalTime{(info.first.end + info.first.offset - clear).time_since_epoch()};
  }
  // `first` is the offset before a gap, and the earlier of two offsets in an overlap.
  return Instant{(local - info.first.offset).time_since_epoch()};
}

LocalTime WallClock::local(Instant instant) const {
  sys_seconds whole = floor<seconds>(instant);
  if (described_) return described_->local(instant);
  if (!zone_) return LocalTime{whole.time_since_epoch()};
  return zone_->to_local(whole);
}

namespace {

bool isPlainZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '_' || c == '+' || c == '-';
    if (!plain) return false;
  }
  return name.find("//") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> databaseZoneName(std::string_view tzid) {
  if (tzid.empty()) return std::nullopt;
  if (tzid.front() != '/') {
    if (isPlainZoneName(tzid) && findZone(tzid)) return std::string(tzid);
    return std::nullopt;
  }
  // A vendor prefix: try "a/b/c", then "b/c", then "c" after the leading "/".
  for (std::size_t at = 0; at != std::string_view::npos; at = tzid.find('/', at + 1)) {
    std::string_view tail = tzid.substr(at + 1);
    if (isPlainZoneName(tail) && findZone(tail)) return std::string(tail);
  }
  return std::nullopt;
}

ZoneResolver::ZoneResolver(icalcomponent* calendar, const date::time_zone& systemZone)
    : calendar_(calendar), system_(&systemZone) {}

ZoneResolver::~ZoneResolver() = default;

const WallClock& ZoneResolver::clockOf(icalproperty* property, const icaltimetype& value) {
  if (icaltime_is_utc(value)) return utcClock_;
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  if (!tzid || !*tzid) return floatingClock_;
  if (auto known = byTzid_.find(std::string_view(tzid)); known != byTzid_.end()) return known->second;

  WallClock clock = floatingClock_;
  if (std::optional<std::string> name = databaseZoneName(tzid)) {
    clock = WallClock::database(*findZone(*name), *name);
  } else {
    for (icalcomponent* component = icalcomponent_get_first_component(calendar_, ICAL_VTIMEZONE_COMPONENT);
         component; component = icalcomponent_get_next_component(calendar_, ICAL_VTIMEZONE_COMPONENT)) {
      icalproperty* tzidProperty = icalcomponent_get_first_property(component, ICAL_TZID_PROPERTY);
      const char* id = tzidProperty ? icalproperty_get_tzid(tzidProperty) : nullptr;
      if (!id || std::string_view(id) != tzid) continue;
      std::unique_ptr<DescribedZone> zone = DescribedZone::from(component, budget_);
      if (!zone) break;
      std::optional<std::string> name;
      if (char* location = icaltimezone_get_location_from_vtimezone(component)) {
        name = databaseZoneName(location);
        free(location);
      }
      clock = WallClock::described(*zone, std::move(name));
      described_.push_back(std::move(zone));
      break;
    }
  }
  return byTzid_.emplace(tzid, std::move(clock)).first->second;
}

std::optional<Instant> ZoneResolver::instantOf(icalproperty* property, const icaltimetype& value) {
  std::optional<LocalTime> local = localTime(value);
  if (!local) return std::nullopt;
  if (value.is_date) return floatingClock_.instant(*local);
  return clockOf(property, value).instant(*local);
}

icalcomponent* zoneComponent(const std::string& name, int fromYear) {
  // The name is checked against the database first: libical opens the zone file it names.
  if (databaseZoneName(name) != name) return nullptr;
  icalcomponent* zone = icaltzutil_fetch_timezone(name.c_str());
  if (!zone) return nullptr;
  icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
  if (tzid) icalproperty_set_tzid(tzid, name.c_str());
  else icalcomponent_add_property(zone, icalproperty_new_tzid(name.c_str()));
  icaltimetype start = icaltime_null_time();
  start.year = fromYear;
  start.month = 1;
  start.day = 1;
  start.zone = icaltimezone_get_utc_timezone();
  icaltimezone_truncate_vtimezone(zone, start, icaltime_null_time(), 0);
  return zone;
}

}  // namespace tavori::linux_platform
