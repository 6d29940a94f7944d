#include "native/linux/ical_zone.h"

#include <algorithm>
#include <tuple>

#include "common/ascii.h"
#include "native/core/zone.h"
#include "native/linux/ical_recurrence.h"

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

  /// Whether `zone` has the same offset as this one at every instant of `year` (UTC), so that
  /// the two change their clocks at the same instants that year.
  bool agreesWith(const date::time_zone& zone, int year) const;

 private:
  struct Observance {
    seconds before{0}, after{0};
    LocalTime start;
    std::optional<icalrecurrencetype> rule;
    std::vector<LocalTime> dates;  // sorted
    // libical refused the rule: setting one up can take it a tenth of a second, so once.
    mutable bool refused = false;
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
  if (local >= steadyFrom_ && local < steadyTo_)
    return Instant{(local - steadyOffset_).time_since_epoch()};
  date::local_info info = zoneInfo(*zone_, local);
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
  return toLocal(*zone_, whole);
}

namespace {

bool isPlainZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    bool plain = isAsciiLetterOrDigit(c) || c == '/' || c == '_' || c == '+' || c == '-';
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

ZoneResolver::ZoneResolver(icalcomponent* calendar, const date::time_zone& systemZone,
                           const ZoneNameResolver* names)
    : calendar_(calendar), system_(&systemZone), names_(names) {}

ZoneResolver::~ZoneResolver() = default;

ZoneResolver::Resolved ZoneResolver::resolve(const char* tzid) {
  Resolved resolved;
  resolved.clock = floatingClock_;
  if (std::optional<std::string> name = databaseZoneName(tzid)) {
    resolved.clock = WallClock::database(*findZone(*name), *name);
    return resolved;
  }
  std::optional<std::string> mapped = names_ ? names_->databaseZone(tzid) : std::nullopt;
  if (mapped && !findZone(*mapped)) mapped.reset();
  for (icalcomponent* component =
           icalcomponent_get_first_component(calendar_, ICAL_VTIMEZONE_COMPONENT);
       component;
       component = icalcomponent_get_next_component(calendar_, ICAL_VTIMEZONE_COMPONENT)) {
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
    resolved.clock = WallClock::described(*zone, name);
    if (!name && mapped) {
      resolved.described = zone.get();
      resolved.mapped = std::move(mapped);
    }
    described_.push_back(std::move(zone));
    return resolved;
  }
  // No VTIMEZONE (or none that describes a zone): a name mapped to the database is read there.
  if (mapped) resolved.clock = WallClock::database(*findZone(*mapped), *mapped);
  return resolved;
}

const WallClock& ZoneResolver::clockOf(icalproperty* property, const icaltimetype& value) {
  if (icaltime_is_utc(value)) return utcClock_;
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  if (!tzid || !*tzid) return floatingClock_;
  auto known = byTzid_.find(std::string_view(tzid));
  if (known == byTzid_.end()) known = byTzid_.emplace(tzid, resolve(tzid)).first;
  Resolved& resolved = known->second;
  if (!resolved.mapped) return resolved.clock;
  auto year = resolved.byYear.find(value.year);
  if (year == resolved.byYear.end()) {
    bool agrees = resolved.described->agreesWith(*findZone(*resolved.mapped), value.year);
    year = resolved.byYear
               .emplace(value.year,
                        agrees ? WallClock::described(*resolved.described, *resolved.mapped)
                               : resolved.clock)
               .first;
  }
  return year->second;
}

std::optional<Instant> ZoneResolver::instantOf(icalproperty* property, const icaltimetype& value) {
  std::optional<LocalTime> local = localTime(value);
  if (!local) return std::nullopt;
  if (value.is_date) return floatingClock_.instant(*local);
  return clockOf(property, value).instant(*local);
}

namespace {

/// One clock change of a zone: the periods before and after it.
struct ZoneChange {
  date::sys_info before, after;
  date::sys_seconds at() const { return after.begin; }
  bool daylight() const { return after.save != minutes{0}; }
};

/// The wall time at which a change happens, on the clock before it, as VTIMEZONE onsets are given.
icaltimetype onsetOf(const date::sys_info& before, date::sys_seconds at) {
  return icalTime(LocalTime{(at + before.offset).time_since_epoch()}, false);
}

icalcomponent* observance(bool daylight, const date::sys_info& before, const date::sys_info& after,
                          icaltimetype onset) {
  icalcomponent* component =
      daylight ? icalcomponent_new_xdaylight() : icalcomponent_new_xstandard();
  icalcomponent_add_property(component, icalproperty_new_dtstart(onset));
  icalcomponent_add_property(
      component, icalproperty_new_tzoffsetfrom(static_cast<int>(before.offset.count())));
  icalcomponent_add_property(component,
                             icalproperty_new_tzoffsetto(static_cast<int>(after.offset.count())));
  if (!after.abbrev.empty())
    icalcomponent_add_property(component, icalproperty_new_tzname(after.abbrev.c_str()));
  return component;
}

/// The day of `change` in `year`, at its time, as a wall time.
LocalTime wallTimeOf(const YearlyChange& change, date::year year) {
  date::weekday weekday{change.weekday};
  date::month month{change.month};
  date::local_days day = change.week == 5 ? date::local_days{year / month / weekday[date::last]}
                                          : date::local_days{year / month / weekday[change.week]};
  return LocalTime{day} + change.time;
}

/// The instant at which the rule starts (`starts`) or ends daylight saving in `year`.
date::sys_seconds ruleChange(const YearlyRule& rule, bool starts, date::year year) {
  const YearlyChange& yearly = starts ? rule.daylightStarts : rule.daylightEnds;
  seconds before = starts ? rule.standardOffset : rule.daylightOffset;
  return date::sys_seconds{(wallTimeOf(yearly, year) - before).time_since_epoch()};
}

/// Whether `change` is one the zone's yearly rule makes, in a form an RRULE can repeat: on the
/// change's own weekday, so at a time of day from 00:00 to before 24:00.
bool followsRule(const ZoneChange& change, const YearlyRule& rule) {
  for (bool starts : {true, false}) {
    const YearlyChange& yearly = starts ? rule.daylightStarts : rule.daylightEnds;
    if (yearly.time < seconds{0} || yearly.time >= hours{24}) return false;
    seconds before = starts ? rule.standardOffset : rule.daylightOffset;
    seconds after = starts ? rule.daylightOffset : rule.standardOffset;
    const std::string& name = starts ? rule.daylightName : rule.standardName;
    date::year year =
        date::year_month_day{floor<date::days>(change.at() + change.before.offset)}.year();
    if (ruleChange(rule, starts, year) == change.at() && change.before.offset == before &&
        change.after.offset == after && change.after.abbrev == name)
      return true;
  }
  return false;
}

/// The first change the rule makes after `at`.
date::sys_seconds nextRuleChange(const YearlyRule& rule, date::sys_seconds at) {
  date::year year = date::year_month_day{floor<date::days>(at)}.year();
  date::sys_seconds next = date::sys_seconds::max();
  for (date::year each = year - date::years{1}; each <= year + date::years{1}; ++each)
    for (bool starts : {true, false})
      if (date::sys_seconds change = ruleChange(rule, starts, each); change > at)
        next = std::min(next, change);
  return next;
}

std::string yearlyRecurrence(const YearlyChange& change) {
  static constexpr const char* weekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  return "FREQ=YEARLY;BYMONTH=" + std::to_string(change.month) +
         ";BYDAY=" + (change.week == 5 ? std::string("-1") : std::to_string(change.week)) +
         weekdays[change.weekday % 7];
}

}  // namespace

icalcomponent* zoneComponent(const std::string& name, int fromYear) {
  // The name is checked against the database first, as every zone written must be one of it.
  if (databaseZoneName(name) != name) return nullptr;
  const date::time_zone& zone = *findZone(name);

  // The periods from just before the year of the event: the one in force then and every change
  // after it up to the horizon, from which on the zone's yearly rule (where an RRULE can say it)
  // carries on without end. A zone that changes by no rule ends with the change list.
  const date::sys_seconds from{date::sys_days{date::year{fromYear - 1} / 12 / 31}};
  const date::sys_seconds horizon{date::sys_days{date::year{std::max(fromYear + 1, 2101)} / 1 / 1}};
  const date::sys_info initial = zoneInfo(zone, from);
  std::vector<ZoneChange> changes;
  for (date::sys_info current = initial; current.end < horizon && changes.size() < 4000;) {
    date::sys_info next = zoneInfo(zone, current.end);
    if (next.offset != current.offset || next.save != current.save || next.abbrev != current.abbrev)
      changes.push_back({current, next});
    current = std::move(next);
  }
  // The changes the yearly rule makes, to the end of the list, are written as that rule.
  std::size_t ruled = changes.size();
  std::optional<YearlyRule> rule = yearlyRule(zone);
  // Only an unbroken run counts: a year the rule skipped (Riga kept no summer time in 2000) would
  // come back with the RRULE.
  if (rule)
    while (ruled > 0 && followsRule(changes[ruled - 1], *rule) &&
           (ruled == changes.size() ||
            nextRuleChange(*rule, changes[ruled - 1].at()) == changes[ruled].at()))
      --ruled;
  if (changes.size() - ruled < 2) ruled = changes.size();

  icalcomponent* component = icalcomponent_new_vtimezone();
  icalcomponent_add_property(component, icalproperty_new_tzid(name.c_str()));
  icalproperty* location = icalproperty_new_x(name.c_str());
  icalproperty_set_x_name(location, "X-LIC-LOCATION");
  icalcomponent_add_property(component, location);
  icalcomponent_add_component(
      component, observance(initial.save != minutes{0}, initial, initial, onsetOf(initial, from)));

  // Changes outside the rule: one observance per kind of change, its later onsets as RDATEs.
  std::map<std::tuple<bool, seconds, seconds, std::string>, icalcomponent*> kinds;
  for (std::size_t i = 0; i < ruled; ++i) {
    const ZoneChange& change = changes[i];
    icaltimetype onset = onsetOf(change.before, change.at());
    auto key = std::make_tuple(change.daylight(), change.before.offset, change.after.offset,
                               change.after.abbrev);
    if (auto known = kinds.find(key); known != kinds.end()) {
      icaldatetimeperiodtype date{onset, icalperiodtype_null_period()};
      icalcomponent_add_property(known->second, icalproperty_new_rdate(date));
      continue;
    }
    icalcomponent* added = observance(change.daylight(), change.before, change.after, onset);
    icalcomponent_add_component(component, added);
    kinds.emplace(std::move(key), added);
  }
  // The rule's two changes, each from its first onset on, every year.
  bool startsWritten = false, endsWritten = false;
  for (std::size_t i = ruled; i < changes.size() && !(startsWritten && endsWritten); ++i) {
    const ZoneChange& change = changes[i];
    bool starts =
        change.after.offset == rule->daylightOffset && change.after.abbrev == rule->daylightName;
    bool& written = starts ? startsWritten : endsWritten;
    if (written) continue;
    written = true;
    icalcomponent* added = observance(change.daylight(), change.before, change.after,
                                      onsetOf(change.before, change.at()));
    std::string recurrence = yearlyRecurrence(starts ? rule->daylightStarts : rule->daylightEnds);
    icalcomponent_add_property(
        added, icalproperty_new_rrule(icalrecurrencetype_from_string(recurrence.c_str())));
    icalcomponent_add_component(component, added);
  }
  return component;
}

}  // namespace tavori::linux_platform
