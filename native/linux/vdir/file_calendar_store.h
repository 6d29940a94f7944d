// The calendar store of the Linux desktop: folders of iCalendar files that other calendar
// programs read and sync as well (the vdir layout). Its folders, identifiers, limits and what
// a write keeps of other programs' files are told in docs/calendar-store.md. Reads are in
// file_calendar_store.cc, writes in file_calendar_writes.cc, what both know of the folders in
// vdir_layout.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/zone_name_resolver.h"
#include "native/linux/vdir/file_calendar_identifier.h"

namespace tavori::linux_platform {

class FileCalendarStore : public CalendarStore {
 public:
  /// A store over the folder `root`; an empty root (a user without a home folder) holds
  /// nothing and takes nothing. Nothing is read until an operation needs it. `systemZone`
  /// reads floating and all-day times; null means the system's current zone, looked up when
  /// first needed. One write in `sweepOdds` into a folder, at random, also clears what killed
  /// runs left there: looking for it means listing the folder, which for a calendar of ten
  /// thousand events costs more than the write, while the litter is rare, hidden and harmless
  /// as it waits. 1 clears on every write. `zoneNames` maps the zone names other programs write
  /// (Windows identifiers, display names) to the database's; null means ICU's mapping.
  explicit FileCalendarStore(std::filesystem::path root,
                             const date::time_zone* systemZone = nullptr,
                             unsigned sweepOdds = defaultSweepOdds,
                             const ZoneNameResolver* zoneNames = nullptr);

  static constexpr unsigned defaultSweepOdds = 32;

  /// ${XDG_DATA_HOME:-$HOME/.local/share}/calendars; empty when the user has no home folder.
  static std::filesystem::path defaultRoot();

  std::vector<Event> events(Instant start, Instant end) override;
  /// One part for each event file of the window's calendars.
  std::vector<EventRead> eventReads(Instant start, Instant end) override;
  std::vector<Calendar> calendars() override;
  /// Every account folder; a store without any has one local account, "local", whose folder is
  /// made when its first calendar is saved.
  std::vector<Source> sources() override;
  std::optional<Calendar> defaultCalendarForNewEvents() override;
  /// An event whose file is there but cannot be read (not a regular file, no permission) comes
  /// with its identifier and calendar only, so that saving or removing it reports the store's
  /// error instead of the event being taken for gone.
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override;

  /// A new calendar (empty identifier) becomes a new folder in its source's folder; sources of
  /// the types "subscribed" and "birthdays", and folders we cannot write, refuse it. An existing
  /// calendar gets its new title; it cannot change its source.
  StoreStatus saveCalendar(Calendar& calendar) override;
  /// Writes the whole event (for a repeating one, the series) into its own file; a new event
  /// gets a new file. Events do not move between calendars. Span::thisEvent is refused for a
  /// repeating event: the store changes whole series only.
  StoreStatus saveEvent(Event& event, Span span) override;
  /// Deletes the event's VEVENTs (for a repeating event, the whole series), and its file once
  /// nothing else of worth is left in it; an event that is already gone counts as removed, one
  /// whose file cannot be read is refused, and so is one whose series holds events no read
  /// reports (a second VEVENT without RECURRENCE-ID).
  StoreStatus removeEvent(const Event& event, Span span) override;
  /// An advisory lock on a hidden file in the store's folder.
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override;

 private:
  struct SourceFolder {
    std::string name;
    Source source;
    bool holdsCalendars = true;
  };
  struct CalendarFolder {
    std::filesystem::path path;
    std::string sourceName, name;
    Calendar calendar;
  };

  /// What the reads of one calendar's event files share.
  struct EventFolder {
    std::filesystem::path path;
    std::string sourceName, calendarName;
    Calendar calendar;
  };

  std::optional<SourceFolder> sourceFolder(const std::string& name) const;
  /// The occurrences in [start, end] of the event file `name` (without ".ics") of `folder`.
  std::vector<Event> readEventFile(const EventFolder& folder, const std::string& name,
                                   Instant start, Instant end, const date::time_zone& zone) const;
  std::optional<CalendarFolder> calendarFolder(const SourceFolder& source,
                                               const std::string& name) const;
  /// The calendar a calendar identifier names, after checking the identifier.
  std::optional<CalendarFolder> calendarFolder(const std::string& identifier) const;
  const date::time_zone& systemZone();
  /// Selects in `file` the series `location` names; false when the file does not hold it.
  static bool selectLocated(CalendarObject& file, const EventLocation& location);
  /// Clears, now and then (see sweepOdds), what runs killed halfway through a write left in
  /// `folder` (a source's or a calendar's): temporary files, and calendar folders that never got
  /// their name.
  void sweepLeftovers(const std::filesystem::path& folder) const;

  std::filesystem::path root_;
  const date::time_zone* systemZone_;
  unsigned sweepOdds_;
  const ZoneNameResolver* zoneNames_;
};

}  // namespace tavori::linux_platform
