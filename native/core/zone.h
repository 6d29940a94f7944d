// The system's time zones: finding one by name, the current one, what a zone says at an instant,
// and which instants a wall time names.
//
// The zone files list their clock changes up to 2037 and give the rule that holds after the last
// one as a POSIX TZ string at their end ("CET-1CEST,M3.5.0,M10.5.0/3"). The date library reads
// the list but not that rule, so on its own it keeps the last offset forever: Berlin would stay
// on winter time from October 2037. These lookups read the rule too, so every zone gives the
// offset the C library gives, on both sides of 2037. Every part of the program that turns
// instants into wall times or back goes through them, so the logic and the calendar store agree.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "native/core/time.h"

namespace tavori {

/// The zone of the system's database called `name`, or null when there is none. Only the names
/// of the database's own list count: "localtime" (this machine's zone) and "posixrules" do not.
const date::time_zone* findZone(std::string_view name);

/// The system's current time zone, as every POSIX program finds it: TZ when it names a zone of
/// the database (with or without a leading ':'), else /etc/localtime, else UTC.
const date::time_zone& currentZone();

/// The period of `zone` that holds `at`: its offset, its daylight saving (non-zero in summer
/// time, as the zone files flag it), its abbreviation, and the instants it begins and ends.
date::sys_info zoneInfo(const date::time_zone& zone, date::sys_seconds at);

/// The instants a wall time of `zone` names: `unique` (one period in `first`), `ambiguous`
/// (clocks went back: `first` is the earlier pass, `second` the later one) or `nonexistent`
/// (clocks went forward over it: `first` is the period before the gap, `second` the one after).
date::local_info zoneInfo(const date::time_zone& zone, date::local_seconds local);

/// `instant` as a wall time of `zone`, whole seconds.
date::local_seconds toLocal(const date::time_zone& zone, Instant instant);

/// The instant of a wall time of `zone`. Of two passes, `choose::earliest` takes the first and
/// `choose::latest` the second; a wall time in a gap gives the instant the gap ends, either way.
date::sys_seconds toSys(const date::time_zone& zone, date::local_seconds local,
                        date::choose choose);

/// A yearly clock change: weekday `weekday` (0 = Sunday) of week `week` (1 to 4, or 5 for the
/// last) of `month`, at the wall time `time` before the change. The time may be negative or past
/// 24:00, as the zone files allow ("M3.4.4/50" is 02:00 on the Saturday after the 4th Thursday).
struct YearlyChange {
  unsigned month = 1, week = 1, weekday = 0;
  std::chrono::seconds time{0};
};

/// The rule by which a zone changes its clocks every year after the last change its file lists.
struct YearlyRule {
  std::chrono::seconds standardOffset{0}, daylightOffset{0};  // east of UTC
  std::string standardName, daylightName;
  YearlyChange daylightStarts, daylightEnds;
};

/// The yearly rule of `zone` when its file ends with one that names its days by weekday of a
/// month (the form every rule of the database takes today); none for zones without daylight
/// saving and for rules in any other form.
std::optional<YearlyRule> yearlyRule(const date::time_zone& zone);

/// The database's own list of names (tzdata.zi in the zone folder): a line "Z name ..." for each
/// zone and "L target name" for each link.
struct ZoneList {
  std::set<std::string, std::less<>> zones;
  /// Each link's name, with the name it links to (a zone, as the database writes them).
  std::map<std::string, std::string, std::less<>> links;
};

/// The list, read once by the first caller (callers on other threads meanwhile wait for it); none
/// when it cannot be read. Its one reading: every part of the program that asks which names the
/// database has asks it here.
const std::optional<ZoneList>& databaseZoneList();

/// Whether `name` is a zone name of the database's own list (its zones and their links). The
/// zone folder also holds files that are no zone of the database: "localtime" is this machine's
/// zone under another name, "posixrules" a default for TZ strings.
bool isDatabaseZoneName(std::string_view name);

}  // namespace tavori
