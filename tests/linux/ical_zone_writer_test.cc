// The VTIMEZONEs the calendar store writes, read the way another program reads them: from their
// observances alone, onset by onset, and held against the zone lookups of the rest of the program.
#include "native/linux/ical/ical_zone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "native/core/zone.h"

namespace tavori::linux_platform {
namespace {

using namespace std::chrono;

/// One onset of an observance: from that instant on, the zone is `offset` east of UTC.
struct Onset {
  date::sys_seconds at;
  seconds offset;
};

/// Every onset of `vtimezone` before `until`: each observance's DTSTART, RDATEs and RRULE dates,
/// all wall times of the offset before the onset (TZOFFSETFROM).
std::vector<Onset> onsetsOf(icalcomponent* vtimezone, date::sys_seconds until) {
  std::vector<Onset> onsets;
  for (icalcomponent* observance = icalcomponent_get_first_component(vtimezone, ICAL_ANY_COMPONENT);
       observance; observance = icalcomponent_get_next_component(vtimezone, ICAL_ANY_COMPONENT)) {
    seconds from{icalproperty_get_tzoffsetfrom(
        icalcomponent_get_first_property(observance, ICAL_TZOFFSETFROM_PROPERTY))};
    seconds to{icalproperty_get_tzoffsetto(
        icalcomponent_get_first_property(observance, ICAL_TZOFFSETTO_PROPERTY))};
    auto add = [&](const icaltimetype& wall) {
      std::optional<LocalTime> local = localTime(wall);
      EXPECT_TRUE(local);
      if (local) onsets.push_back({date::sys_seconds{(*local - from).time_since_epoch()}, to});
    };
    icaltimetype start = icalproperty_get_dtstart(
        icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY));
    add(start);
    for (icalproperty* rdate = icalcomponent_get_first_property(observance, ICAL_RDATE_PROPERTY);
         rdate; rdate = icalcomponent_get_next_property(observance, ICAL_RDATE_PROPERTY))
      add(icalproperty_get_rdate(rdate).time);
    for (icalproperty* rrule = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY);
         rrule; rrule = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
      std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> dates(
          icalrecur_iterator_new(icalproperty_get_rrule(rrule), start), icalrecur_iterator_free);
      for (icaltimetype next = icalrecur_iterator_next(dates.get()); !icaltime_is_null_time(next);
           next = icalrecur_iterator_next(dates.get())) {
        if (next.year > static_cast<int>(date::year_month_day{floor<date::days>(until)}.year()))
          break;
        if (icaltime_compare(next, start) != 0) add(next);
      }
    }
  }
  std::sort(onsets.begin(), onsets.end(),
            [](const Onset& a, const Onset& b) { return a.at < b.at; });
  return onsets;
}

/// The offset the onsets give at `instant`.
std::optional<seconds> offsetAt(const std::vector<Onset>& onsets, date::sys_seconds instant) {
  auto after =
      std::upper_bound(onsets.begin(), onsets.end(), instant,
                       [](date::sys_seconds at, const Onset& onset) { return at < onset.at; });
  if (after == onsets.begin()) return std::nullopt;
  return std::prev(after)->offset;
}

// Other programs follow the block rather than the zone name; it must agree with the database for
// every zone, every change from 1970 to 2100 (Lord Howe's half-hour saving and Chatham's +12:45
// included, which libical's own blocks get wrong from 2038).
TEST(ZoneComponent, AgreesWithTheDatabaseChangeByChangeFrom1970To2100) {
  const date::sys_seconds first{date::sys_days{date::year{1970} / 1 / 1}};
  const date::sys_seconds last{date::sys_days{date::year{2101} / 1 / 1}};
  int zones = 0;
  for (const date::time_zone& zone : date::get_tzdb().zones) {
    if (!isDatabaseZoneName(zone.name())) continue;
    SCOPED_TRACE(zone.name());
    ++zones;
    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> component(
        zoneComponent(zone.name(), 1970), icalcomponent_free);
    ASSERT_TRUE(component);
    std::vector<Onset> onsets = onsetsOf(component.get(), last);
    int failures = 0;
    auto check = [&](date::sys_seconds instant) {
      seconds expected = zoneInfo(zone, instant).offset;
      std::optional<seconds> written = offsetAt(onsets, instant);
      if (written == expected || ++failures > 3) return;
      ADD_FAILURE() << "at " << date::format("%F %T", instant) << ": the block gives "
                    << (written ? std::to_string(written->count()) : "nothing")
                    << " s, the database " << expected.count() << " s";
    };
    // Each change of the database, on both sides, and each onset of the block, on both sides.
    for (date::sys_info period = zoneInfo(zone, first); period.begin < last;
         period = zoneInfo(zone, period.end)) {
      check(std::max(period.begin, first));
      if (period.begin > first) check(period.begin - seconds{1});
      if (period.end >= last) break;
    }
    for (const Onset& onset : onsets) {
      if (onset.at < first || onset.at >= last) continue;
      check(onset.at);
      check(onset.at - seconds{1});
    }
  }
  EXPECT_GT(zones, 300);
}

TEST(ZoneComponent, StartsWithTheEventsYearAndRepeatsTheYearlyRule) {
  std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> component(
      zoneComponent("Europe/Berlin", 2025), icalcomponent_free);
  ASSERT_TRUE(component);
  char* text = icalcomponent_as_ical_string_r(component.get());
  std::string written = text;
  free(text);
  for (const char* line : {"TZID:Europe/Berlin\r\n", "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\n",
                           "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\n",
                           "DTSTART:20250330T020000\r\n", "DTSTART:20251026T030000\r\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  EXPECT_EQ(written.find("DTSTART:19"), std::string::npos) << written;
  EXPECT_EQ(written.find("RDATE"), std::string::npos) << written;
  EXPECT_EQ(zoneComponent("localtime", 2025), nullptr);
}

}  // namespace
}  // namespace tavori::linux_platform
