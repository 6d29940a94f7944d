// Writing a database zone as a VTIMEZONE (zoneComponent in ical_zone.h): its changes from the
// event's year on, and its yearly rule as RRULEs where one can say it.
#include "native/linux/ical/ical_zone.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "native/core/zone.h"
#include "native/linux/ical/ical_weekdays.h"

namespace tavori::linux_platform {

using namespace std::chrono;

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
  return "FREQ=YEARLY;BYMONTH=" + std::to_string(change.month) +
         ";BYDAY=" + (change.week == 5 ? std::string("-1") : std::to_string(change.week)) +
         icalWeekdays[change.weekday % 7];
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
