// One event as an iCalendar object, read and written with libical.
//
// The object is a VCALENDAR. Its first VEVENT without a RECURRENCE-ID is the event (for a
// repeating event, the series); further VEVENTs of the same UID with a RECURRENCE-ID replace
// single occurrences; VTIMEZONEs describe the zones they use. A calendar server may keep only
// the occurrences someone was invited to, without their series: then each VEVENT is an
// occurrence of its own (unless the first repeats: it then stands in for the series). Other
// programs write these files too: whatever the store does not model (attendees, X- properties,
// categories, ...) is kept when the event is written back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <date/tz.h>
#include <libical/ical.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/ical/ical_zone.h"

namespace tavori::linux_platform {

/// A property of the calendar itself, once the store removed all series but one of a file that
/// held several: each series of the file is then still named by an identifier of its own (see
/// file_calendar_identifier.h), as it was when it was read.
constexpr const char* seriesIdentifiersMarker = "X-TAVORI-SERIES-IDS";

/// Which series a VEVENT belongs to: its UID, or "" when it has none (or an empty one).
std::string seriesKeyOf(icalcomponent* event);

/// Adds to `tzids` every zone that `component` and the components in it name with a TZID
/// parameter; a VTIMEZONE names none.
void collectZoneReferences(icalcomponent* component, std::set<std::string>& tzids);

/// Why `event` cannot be written as it is, or none. libical writes no date before the year 1 or
/// after 3000 (such a file would hold 00000000T000000 and be lost to every reader), and an RRULE
/// holds no interval above 32,767; the store refuses such an event rather than keep another one.
/// `systemZone` reads floating and all-day times, as in writing.
std::optional<std::string> unwritableReason(const Event& event, const date::time_zone& systemZone);

/// The text a TEXT property (title, location, notes) holds of `text`, which is what reads back:
/// NULs are left out; a carriage return ends a line, as a line feed (CRLF is one line end); the
/// control characters the format cannot hold (U+0001 to U+001F but tab and line feed, and
/// U+007F) become U+FFFD. Everything else is kept, blanks at the ends included.
std::string storedText(const std::string& text);

/// One event series as iCalendar: a VCALENDAR whose VEVENTs share a UID (a "calendar object"),
/// read from a file of the vdir store or from the desktop store's text alike.
class CalendarObject {
 public:
  /// The event in `text`, or nullopt when libical cannot parse it, it is not a VCALENDAR, or it
  /// holds no VEVENT with a usable DTSTART. `systemZone` reads floating and all-day times;
  /// `names`, when given, maps the zone names other programs write to the database's.
  static std::optional<CalendarObject> parse(const std::string& text,
                                             const date::time_zone& systemZone,
                                             const ZoneNameResolver* names = nullptr);

  /// A new, empty event with that UID; write() gives it its fields.
  static CalendarObject create(const std::string& uid, const date::time_zone& systemZone);

  CalendarObject(CalendarObject&& other) noexcept;
  CalendarObject& operator=(CalendarObject&& other) noexcept;
  ~CalendarObject();

  /// The event with every field the store models, as its first occurrence. Identifier and
  /// calendar are taken from `prototype`.
  Event event(const Event& prototype) const;

  /// Appends the occurrences that overlap [start, end) to `out`, in time order: each carries the
  /// series' fields with its own start and end, or the fields of the VEVENT that overrides it.
  /// Dates excluded by EXDATE and cancelled overrides are left out. An occurrence lasts as long
  /// as the series, or as its RDATE period; no end lies past the last second of 9999. An
  /// override of an all-day series replaces the occurrence of the day its RECURRENCE-ID names,
  /// a date-time included. An occurrence overlaps when it starts before `end` and ends after
  /// `start`; one without length, when it starts in the window. (Expansion lives in
  /// ical_occurrences.cc.)
  void occurrences(Instant start, Instant end, const Event& prototype,
                   std::vector<Event>& out) const;

  /// Sets every modelled field from `event`, stamped at `now`: an absent field removes its
  /// property. Alarms and the rule are rewritten only when they differ from what the file
  /// holds, so a rule or alarm written by another program survives an update that leaves it
  /// alone. An update that moves the series' start or changes its rule rewrites the series:
  /// its excluded dates, extra dates and overridden occurrences belonged to the old one and are
  /// dropped. UID is kept, SEQUENCE counts up, DTSTAMP and LAST-MODIFIED are `now`. (Writing
  /// lives in ical_event_writer.cc.)
  void write(const Event& event, Instant now);

  /// The series the object holds, by key (seriesKeyOf), in the order they first appear. Most
  /// files hold one; a calendar exported from another program and saved as one file holds many.
  std::vector<std::string> seriesKeys() const;

  /// Whether the calendar holds seriesIdentifiersMarker.
  bool identifiesSeries() const;

  /// Whether the calendar holds anything but VEVENTs and VTIMEZONEs (VTODOs, VJOURNALs, ...).
  bool holdsOtherComponents() const;

  /// How many VEVENTs of the series `key` have no RECURRENCE-ID: a read reports the first alone.
  std::size_t mastersOf(const std::string& key) const;

  /// Makes the series of `key` the event that event(), occurrences(), write() and repeats() act
  /// on; false, with the selection unchanged, when the object holds no such series or it has no
  /// usable DTSTART. parse() selects the first series that has one.
  bool selectSeries(const std::string& key);

  /// Makes the following calls of occurrences(), one for each series of the object, one read:
  /// they spend from one budget, reset now, rather than each from a budget of its own, so that a
  /// file of many series costs no more than a file of one may.
  void readSeriesAsOne();

  /// Whether the reads so far went past the object's budgets: then the object counts as one that
  /// cannot be read, and none of what they gave should be kept.
  bool pastBudget() const;

  /// Whether the event repeats (RRULE or RDATE).
  bool repeats() const;

  /// The iCalendar text of the object.
  std::string text() const;

 private:
  CalendarObject(icalcomponent* root, const date::time_zone& systemZone,
                 const ZoneNameResolver* names);
  /// Finds the series of `key` (the first series when none): its VEVENT and its overrides.
  void findEvents(const std::optional<std::string>& key = std::nullopt);

  icalcomponent* root_ = nullptr;
  icalcomponent* master_ = nullptr;
  std::vector<icalcomponent*> overrides_;
  /// The VEVENTs of each series, in file order, once a series is asked for by its key: a file
  /// of thousands of series is grouped once, not searched once per series.
  std::map<std::string, std::vector<icalcomponent*>, std::less<>> bySeries_;
  const date::time_zone* system_;
  const ZoneNameResolver* names_;
  std::unique_ptr<ZoneResolver> zones_;
  bool created_ = false;
  bool budgetShared_ = false;
};

}  // namespace tavori::linux_platform
