// The vdir store's writes: calendars made and retitled, event files written and removed, the
// store's lock.
#include "native/linux/vdir/file_calendar_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "common/files.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_series.h"
#include "native/linux/stores/store_messages.h"
#include "native/linux/vdir/file_calendar_identifier.h"
#include "native/linux/vdir/vdir_layout.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;
using namespace store_messages;
using namespace vdir;

void FileCalendarStore::sweepLeftovers(const fs::path& folder) const {
  if (sweepOdds_ > 1 && std::random_device()() % sweepOdds_ != 0) return;
  removeStaleTemporaries(folder, staleAfter, isCalendarInTheMaking);
}

StoreStatus FileCalendarStore::saveCalendar(Calendar& calendar) {
  if (!calendar.identifier.empty()) {
    std::optional<CalendarFolder> folder = calendarFolder(calendar.identifier);
    if (!folder) return StoreError{calendarGone};
    if (calendar.source && calendar.source->identifier != folder->calendar.source->identifier)
      return StoreError{calendarMoved};
    if (!folder->calendar.allowsContentModifications)
      return StoreError{readOnlyCalendar(folder->calendar.title)};
    moveLegacySourceFile(folder->path.parent_path());
    sweepLeftovers(folder->path);
    if (!replaceFile(folder->path / "displayname", calendar.title))
      return StoreError{calendarNotSaved};
    calendar.source = folder->calendar.source;
    return {};
  }

  if (!calendar.source) return StoreError{noSource};
  std::optional<std::vector<std::string>> names = decodeIdentifier(calendar.source->identifier, 1);
  std::optional<SourceFolder> source = names ? sourceFolder((*names)[0]) : std::nullopt;
  if (!source && names && (*names)[0] == implicitSourceName &&
      entries(root_, EntryKind::folder).empty()) {
    (void)makeFolders(root_ / implicitSourceName, 0777);
    source = sourceFolder(implicitSourceName);
  }
  if (!source) return StoreError{accountGone};
  fs::path sourcePath = root_ / source->name;
  if (!source->holdsCalendars || !isWritable(sourcePath))
    return StoreError{accountTakesNoCalendars(source->source.title)};
  moveLegacySourceFile(sourcePath);

  std::string name = newName();
  if (name.empty()) return StoreError{noName};
  // Built under a hidden name and renamed into place, so that no other program (and no
  // interrupted run) ever sees a calendar without its title.
  sweepLeftovers(sourcePath);
  fs::path building = sourcePath / ("." + name + ".new");
  if (::mkdir(building.c_str(), 0777) != 0) return StoreError{calendarNotSaved};
  std::error_code ignored;
  if (!replaceFile(building / "displayname", calendar.title) ||
      ::rename(building.c_str(), (sourcePath / name).c_str()) != 0) {
    fs::remove_all(building, ignored);
    return StoreError{calendarNotSaved};
  }
  (void)syncFolder(sourcePath);
  calendar.identifier = encodeIdentifier({source->name, name});
  calendar.allowsContentModifications = true;
  calendar.source = source->source;
  return {};
}

StoreStatus FileCalendarStore::saveEvent(Event& event, Span span) {
  if (event.calendar.identifier.empty()) return StoreError{unsavedCalendar};
  std::optional<CalendarFolder> calendar = calendarFolder(event.calendar.identifier);
  if (!calendar) return StoreError{calendarGone};
  if (!calendar->calendar.allowsContentModifications)
    return StoreError{readOnlyCalendar(calendar->calendar.title)};
  // A time the file cannot hold is refused before anything is touched.
  if (std::optional<std::string> refusal = unwritableReason(event, systemZone()))
    return StoreError{*refusal};
  moveLegacySourceFile(calendar->path.parent_path());
  sweepLeftovers(calendar->path);

  if (!event.eventIdentifier) {
    std::string name = newName();
    if (name.empty()) return StoreError{noName};
    CalendarObject file = CalendarObject::create(name, systemZone());
    file.write(event, now());
    if (!replaceFile(calendar->path / (name + std::string(eventSuffix)), file.text()))
      return StoreError{eventNotWritten};
    event.eventIdentifier = encodeIdentifier({calendar->sourceName, calendar->name, name});
    return {};
  }

  std::optional<EventLocation> location = decodeEventIdentifier(*event.eventIdentifier);
  if (!location) return StoreError{eventGone};
  const std::vector<std::string>& names = location->names;
  if (names[0] != calendar->sourceName || names[1] != calendar->name) return StoreError{eventMoved};
  fs::path path = calendar->path / (names[2] + std::string(eventSuffix));
  auto read = readFile(path);
  if (!read) return StoreError{read.error().missing() ? eventGone : unreadableEvent};
  EventText text(std::move(*read));
  std::optional<CalendarObject> file = CalendarObject::parse(text.body, systemZone(), zoneNames_);
  if (!file) return StoreError{unreadableEvent};
  if (!selectLocated(*file, *location)) return StoreError{eventGone};
  if (!location->series && !file->holdsOtherComponents()) {
    if (span == Span::thisEvent && file->repeats()) return StoreError{singleOccurrence};
    file->write(event, now());
    if (!replaceFile(path, text.rewritten(file->text()))) return StoreError{eventNotWritten};
    return {};
  }
  // One series of several, or beside to-dos and the like: it is written as a file of its own
  // would be, and put back in place of its VEVENTs, so that everything else keeps every byte.
  const std::string key = location->series ? *location->series : file->seriesKeys().front();
  std::optional<std::string> alone = seriesAlone(text.body, key);
  std::optional<CalendarObject> series =
      alone ? CalendarObject::parse(*alone, systemZone(), zoneNames_) : std::nullopt;
  if (!series) return StoreError{unreadableEvent};
  if (span == Span::thisEvent && series->repeats()) return StoreError{singleOccurrence};
  series->write(event, now());
  std::string written = series->text();
  std::optional<SplicedCalendar> replaced = replaceSeries(text.body, key, &written);
  if (!replaced) return StoreError{unreadableEvent};
  if (!replaceFile(path, text.rewritten(replaced->text))) return StoreError{eventNotWritten};
  return {};
}

StoreStatus FileCalendarStore::removeEvent(const Event& event, Span span) {
  std::optional<EventLocation> location =
      event.eventIdentifier ? decodeEventIdentifier(*event.eventIdentifier) : std::nullopt;
  if (!location) return StoreError{eventGone};
  const std::vector<std::string>& names = location->names;
  std::optional<SourceFolder> source = sourceFolder(names[0]);
  std::optional<CalendarFolder> calendar =
      source ? calendarFolder(*source, names[1]) : std::nullopt;
  if (!calendar) return {};  // the calendar and its events are gone
  if (!calendar->calendar.allowsContentModifications)
    return StoreError{readOnlyCalendar(calendar->calendar.title)};
  moveLegacySourceFile(calendar->path.parent_path());
  fs::path path = calendar->path / (names[2] + std::string(eventSuffix));
  // A file that cannot be read may hold anything; only one we can read is ours to remove.
  auto read = readFile(path);
  if (!read) {
    if (read.error().missing()) return {};
    return StoreError{unreadableEvent};
  }
  EventText text(std::move(*read));
  std::optional<CalendarObject> file = CalendarObject::parse(text.body, systemZone(), zoneNames_);
  // The series is gone when the file no longer holds it (nor, for a file's own identifier,
  // holds it alone): the other series of the file are never removed in its name.
  if (location->series && !file) return StoreError{unreadableEvent};
  if (file && !selectLocated(*file, *location)) return {};
  if (span == Span::thisEvent && file && file->repeats()) return StoreError{singleOccurrence};
  if (file) {
    const std::string key = location->series ? *location->series : file->seriesKeys().front();
    // A read reports the first of the series' VEVENTs without RECURRENCE-ID alone (those without
    // UID, masters that share one): a removal in its name would take events never reported.
    if (file->mastersOf(key) > 1) return StoreError{unreadableEvent};
    // Only the series' VEVENTs go; the file goes once nothing else of worth is left in it.
    if (location->series || file->holdsOtherComponents()) {
      std::optional<SplicedCalendar> rest = replaceSeries(text.body, key, nullptr);
      if (!rest) return StoreError{unreadableEvent};
      if (!rest->empty) {
        if (!replaceFile(path, text.rewritten(rest->text))) return StoreError{eventNotRemoved};
        return {};
      }
    }
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return StoreError{eventNotRemoved};
  (void)syncFolder(calendar->path);
  return {};
}

Expected<std::unique_ptr<StoreLock>, StoreError> FileCalendarStore::lockCalendars() {
  struct Lock : StoreLock {
    explicit Lock(FileLock held) : held(std::move(held)) {}
    FileLock held;
  };
  if (root_.empty() || !makeFolders(root_, 0777)) return StoreError{notLocked};
  Expected<FileLock, FileError> lock = FileLock::acquire(root_ / ".tavori.lock");
  if (!lock) return StoreError{notLocked};
  return std::make_unique<Lock>(std::move(*lock));
}

}  // namespace tavori::linux_platform
