// Wall times of iCalendar files and the zones they are read in.
//
// A DATE-TIME in an iCalendar file is either UTC ("Z"), bound to the zone its TZID names, or
// floating (the same wall time everywhere, read in the system's zone). A TZID that names a zone
// of the system's database, bare or behind a vendor prefix such as
// "/freeassociation.sourceforge.net/", is read with that database, so the store and the rest of
// the program agree on every zone's rules; any other TZID is read with the VTIMEZONE the file
// carries for it; a TZID with neither is read as floating. A TZID other programs write for a
// database zone under a name of their own (a Windows identifier, a display name) is mapped to
// that zone by a ZoneNameResolver: the event reports it as its zone, and it gives the times when
// the file has no VTIMEZONE for the name. A VTIMEZONE the file carries is read by
// ical_described_zone.h.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>
#include <libical/ical.h>

#include "native/core/time.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/zone_name_resolver.h"

namespace tavori::linux_platform {

/// A wall time: a date and a time of day in no particular zone. All-day dates are midnight.
using LocalTime = date::local_seconds;

/// The fields of `time` (a DATE is its midnight), or nullopt for a null or impossible value.
std::optional<LocalTime> localTime(const icaltimetype& time);

/// `local` as a libical value without a zone; a DATE when `isDate`.
icaltimetype icalTime(LocalTime local, bool isDate);

/// `instant` as a libical UTC value, whole seconds.
icaltimetype icalUtcTime(Instant instant);

class DescribedZone;

/// Turns the wall times of one zone into instants and back.
class WallClock {
 public:
  /// Floating times, read in the system's zone; they report no zone of their own.
  static WallClock floating(const date::time_zone& systemZone);
  static WallClock utc();
  /// A zone of the system's database, reported under `name` (the name the file uses).
  static WallClock database(const date::time_zone& zone, std::string name);
  /// A zone the file describes in a VTIMEZONE; `zone` must outlive the clock. Reports `name`
  /// when the VTIMEZONE says which database zone it is, else no zone.
  static WallClock described(const DescribedZone& zone, std::optional<std::string> name);

  /// The instant of a wall time. A time skipped by a clock change is read with the offset
  /// before the change and a repeated one as its first occurrence, as iCalendar prescribes.
  Instant instant(LocalTime local) const;
  LocalTime local(Instant instant) const;

  /// The zone an event in this clock reports: none for floating times.
  const std::optional<std::string>& zoneName() const { return name_; }

 private:
  const date::time_zone* zone_ = nullptr;  // null for UTC and described zones
  const DescribedZone* described_ = nullptr;
  std::optional<std::string> name_;
  // The wall times that last read with a single offset, well clear of its clock changes: a
  // series' occurrences mostly fall into the same one.
  mutable LocalTime steadyFrom_{LocalTime::max()}, steadyTo_{LocalTime::min()};
  mutable std::chrono::seconds steadyOffset_{0};
};

/// The name of the zone of the system's database that `tzid` means: the TZID itself, or for a
/// prefixed TZID ("/freeassociation.sourceforge.net/Europe/Berlin"), the longest tail that names
/// a zone. Only plain zone names qualify (letters, digits, "/_+-", no "." or ".." parts).
std::optional<std::string> databaseZoneName(std::string_view tzid);

/// The zones one iCalendar object refers to, each resolved once. A zone its VTIMEZONE describes
/// is worked out only around the times asked for, paid from budget().
///
/// A TZID that is no database name but that `names` maps to a database zone: without a VTIMEZONE
/// for it, the times are read in that zone; with one, they are read by the VTIMEZONE (the file's
/// own definition wins), and the zone is reported only when the VTIMEZONE agrees with it on every
/// offset change of the year of the time asked about, as a name says nothing of the rules the
/// sender's program had.
class ZoneResolver {
 public:
  /// `names` may be null: no name is mapped.
  ZoneResolver(icalcomponent* calendar, const date::time_zone& systemZone,
               const ZoneNameResolver* names = nullptr);
  ~ZoneResolver();
  ZoneResolver(const ZoneResolver&) = delete;
  ZoneResolver& operator=(const ZoneResolver&) = delete;

  /// The clock of a date-time property whose value is `value`.
  const WallClock& clockOf(icalproperty* property, const icaltimetype& value);
  /// The instant of a date or date-time property; a DATE is midnight in the system's zone.
  std::optional<Instant> instantOf(icalproperty* property, const icaltimetype& value);

  const WallClock& floating() const { return floatingClock_; }

  /// What the zones and the rules of one read of the object may still spend.
  WorkBudget& budget() { return budget_; }

 private:
  /// What one TZID resolves to: its clock, and for a VTIMEZONE of a mapped name, the database
  /// zone to report in the years it agrees with the VTIMEZONE.
  struct Resolved {
    WallClock clock = WallClock::utc();
    const DescribedZone* described = nullptr;
    std::optional<std::string> mapped;
    std::map<int, WallClock> byYear;
  };
  Resolved resolve(const char* tzid);

  icalcomponent* calendar_;
  const date::time_zone* system_;
  const ZoneNameResolver* names_;
  WallClock floatingClock_ = WallClock::floating(*system_);
  WallClock utcClock_ = WallClock::utc();
  std::map<std::string, Resolved, std::less<>> byTzid_;
  std::vector<std::unique_ptr<DescribedZone>> described_;
  WorkBudget budget_;
};

/// A VTIMEZONE for the database zone `name`, with the bare name as its TZID (other programs reject
/// the prefix libical gives its own zones), built from the same zone lookups as the rest of the
/// program so that it agrees with them change by change: the period in force at the end of the
/// year before `fromYear`, every change after it to the end of 2100 (one observance per kind of
/// change, its later onsets as RDATEs), and the zone's yearly rule as two RRULE observances from
/// where the changes follow it. Null when `name` is no zone of the database. (Written in
/// ical_zone_writer.cc.)
icalcomponent* zoneComponent(const std::string& name, int fromYear);

}  // namespace tavori::linux_platform
