#include "native/linux/vdir/file_calendar_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/random_uuid.h"
#include "common/xdg.h"
#include "native/core/json.h"
#include "native/core/zone.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_scan.h"
#include "native/linux/ical/ical_series.h"
#include "native/linux/ical/icu_zone_name_resolver.h"
#include "native/linux/stores/store_messages.h"
#include "native/linux/vdir/file_calendar_identifier.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

namespace {

using namespace store_messages;

/// The local account of a store that has no account folder yet: like the platform's own local
/// account, it is there from the start, so a first calendar always has somewhere to go. Its
/// folder is made when that calendar is saved.
constexpr const char* implicitSourceName = "local";
/// An account's type and title. Hidden, so that the globs vdir programs are usually given
/// ("calendars/*/*") take it for no calendar; earlier versions read it without the dot, and
/// that name is still read while the new one is absent, and moved on the next write.
constexpr const char* sourceFile = ".source.json";
constexpr const char* legacySourceFile = "source.json";

/// Titles, account descriptions and the default calendar's name are a line or two; a file far
/// bigger than that is not one of them, and is never read whole.
constexpr std::size_t metadataSizeLimit = 64 * 1024;

bool isFolder(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// Whether anything at all is at `path`: a marker counts even as a dangling link, and one that
/// cannot be looked at counts too, since the marker only ever takes rights away.
bool isPresent(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

/// The names of the folders (or regular files) in `folder` that the store may open, in byte
/// order. An unreadable folder has none, and an entry whose kind cannot be told (a link that
/// leads nowhere) is not one: a calendar program's folders are read as far as they can be.
std::vector<std::string> entries(const fs::path& folder, EntryKind kind) {
  auto listing = listFolder(folder, kind, isStoreName);
  return listing ? std::move(listing->names) : std::vector<std::string>();
}

constexpr std::string_view eventSuffix = ".ics";

/// The event files of a calendar folder, by name without ".ics".
std::vector<std::string> eventNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (std::string& file : entries(folder, EntryKind::file)) {
    if (!file.ends_with(eventSuffix)) continue;
    file.resize(file.size() - eventSuffix.size());
    if (isStoreName(file)) names.push_back(std::move(file));
  }
  return names;
}

std::string firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return wellFormedUtf8(line);
}

/// A fresh random (version 4) UUID in lower case, or "" when the system has no randomness to
/// give.
std::string newName() {
  std::optional<std::string> uuid = randomUuid();
  return uuid ? asciiLowercase(*uuid) : "";
}

/// A calendar folder being built is ".<UUID>.new" (see saveCalendar).
bool isCalendarInTheMaking(std::string_view name) {
  return name.size() == 1 + 36 + 4 && name.starts_with('.') && name.ends_with(".new");
}

SourceType sourceType(std::string_view type) {
  if (type == "caldav") return SourceType::calDAV;
  if (type == "exchange") return SourceType::exchange;
  if (type == "subscribed") return SourceType::subscribed;
  if (type == "birthdays") return SourceType::birthdays;
  return SourceType::local;
}

/// Gives an account's metadata under its old name the new one, unless the new one is there.
void moveLegacySourceFile(const fs::path& sourcePath) {
  if (::renameat2(AT_FDCWD, (sourcePath / legacySourceFile).c_str(), AT_FDCWD,
                  (sourcePath / sourceFile).c_str(), RENAME_NOREPLACE) == 0)
    (void)syncFolder(sourcePath);
}

/// An event file's text past the byte-order mark some programs start it with, which libical
/// would take for part of its first line; a rewrite puts the mark back.
struct EventText {
  std::string body;
  std::string_view mark;

  explicit EventText(std::string text) : body(std::move(text)) {
    if (body.starts_with(byteOrderMark)) {
      body.erase(0, byteOrderMark.size());
      mark = byteOrderMark;
    }
  }

  std::string rewritten(std::string_view text) const {
    return std::string(mark) + std::string(text);
  }
};

Instant now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

FileCalendarStore::FileCalendarStore(fs::path root, const date::time_zone* systemZone,
                                     unsigned sweepOdds, const ZoneNameResolver* zoneNames)
    : root_(std::move(root)),
      systemZone_(systemZone),
      sweepOdds_(std::max(sweepOdds, 1u)),
      zoneNames_(zoneNames ? zoneNames : &icuZoneNames()) {}

void FileCalendarStore::sweepLeftovers(const fs::path& folder) const {
  if (sweepOdds_ > 1 && std::random_device()() % sweepOdds_ != 0) return;
  removeStaleTemporaries(folder, staleAfter, isCalendarInTheMaking);
}

fs::path FileCalendarStore::defaultRoot() {
  fs::path data = dataHome();
  return data.empty() ? data : data / "calendars";
}

const date::time_zone& FileCalendarStore::systemZone() {
  if (!systemZone_) systemZone_ = &currentZone();
  return *systemZone_;
}

std::optional<FileCalendarStore::SourceFolder> FileCalendarStore::sourceFolder(
    const std::string& name) const {
  fs::path path = root_ / name;
  if (root_.empty() || !isFolder(path)) return std::nullopt;
  SourceFolder folder{
      name, {encodeIdentifier({name}), SourceType::local, wellFormedUtf8(name)}, true};
  auto text = readFile(path / sourceFile, metadataSizeLimit);
  if (!text && text.error().missing()) text = readFile(path / legacySourceFile, metadataSizeLimit);
  if (text) {
    Json description = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (const std::string* type = stringMember(description, "type"))
      folder.source.sourceType = sourceType(*type);
    if (const std::string* title = stringMember(description, "title")) folder.source.title = *title;
  } else if (!text.error().missing()) {
    // The account may be one we must not write to (a subscription): assume so, rather than
    // take it for a local account of our own.
    folder.source.sourceType = SourceType::subscribed;
  }
  folder.holdsCalendars = folder.source.sourceType != SourceType::subscribed &&
                          folder.source.sourceType != SourceType::birthdays;
  return folder;
}

std::optional<FileCalendarStore::CalendarFolder> FileCalendarStore::calendarFolder(
    const SourceFolder& source, const std::string& name) const {
  fs::path path = root_ / source.name / name;
  if (!isFolder(path)) return std::nullopt;
  CalendarFolder folder{path, source.name, name, {}};
  folder.calendar.identifier = encodeIdentifier({source.name, name});
  auto title = readFile(path / "displayname", metadataSizeLimit);
  folder.calendar.title = title ? firstLine(*title) : wellFormedUtf8(name);
  folder.calendar.allowsContentModifications =
      source.holdsCalendars && !isPresent(path / "read-only") && isWritable(path);
  folder.calendar.source = source.source;
  return folder;
}

std::optional<FileCalendarStore::CalendarFolder> FileCalendarStore::calendarFolder(
    const std::string& identifier) const {
  std::optional<std::vector<std::string>> names = decodeIdentifier(identifier, 2);
  if (!names) return std::nullopt;
  std::optional<SourceFolder> source = sourceFolder((*names)[0]);
  if (!source) return std::nullopt;
  return calendarFolder(*source, (*names)[1]);
}

std::vector<Source> FileCalendarStore::sources() {
  std::vector<Source> found;
  for (const std::string& name : entries(root_, EntryKind::folder))
    if (std::optional<SourceFolder> source = sourceFolder(name)) found.push_back(source->source);
  if (found.empty() && !root_.empty())
    found.push_back(
        {encodeIdentifier({implicitSourceName}), SourceType::local, implicitSourceName});
  return found;
}

std::vector<Calendar> FileCalendarStore::calendars() {
  std::vector<Calendar> found;
  for (const std::string& sourceName : entries(root_, EntryKind::folder)) {
    std::optional<SourceFolder> source = sourceFolder(sourceName);
    if (!source) continue;
    for (const std::string& name : entries(root_ / sourceName, EntryKind::folder))
      if (std::optional<CalendarFolder> calendar = calendarFolder(*source, name))
        found.push_back(std::move(calendar->calendar));
  }
  return found;
}

std::optional<Calendar> FileCalendarStore::defaultCalendarForNewEvents() {
  if (root_.empty()) return std::nullopt;
  auto text = readFile(root_ / "default", metadataSizeLimit);
  std::string line = text ? firstLine(*text) : "";
  if (std::size_t slash = line.find('/'); slash != std::string::npos) {
    std::string sourceName = line.substr(0, slash), name = line.substr(slash + 1);
    std::optional<SourceFolder> source =
        isStoreName(sourceName) && isStoreName(name) ? sourceFolder(sourceName) : std::nullopt;
    if (std::optional<CalendarFolder> calendar =
            source ? calendarFolder(*source, name) : std::nullopt)
      return calendar->calendar;
  }
  // The platform has a default calendar whenever any calendar can take new events.
  for (Calendar& calendar : calendars())
    if (calendar.allowsContentModifications) return std::move(calendar);
  return std::nullopt;
}

std::vector<Event> FileCalendarStore::events(Instant start, Instant end) {
  std::vector<Event> found;
  for (EventRead& read : eventReads(start, end)) {
    std::vector<Event> more = read();
    found.insert(found.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return found;
}

std::vector<EventRead> FileCalendarStore::eventReads(Instant start, Instant end) {
  // The folders are listed here, on the calling thread; each event file is one part, read on
  // whichever thread runs it with nothing shared but what stays unchanged during the read.
  std::vector<EventRead> reads;
  const date::time_zone& zone = systemZone();
  for (const std::string& sourceName : entries(root_, EntryKind::folder)) {
    std::optional<SourceFolder> source = sourceFolder(sourceName);
    if (!source) continue;
    for (const std::string& calendarName : entries(root_ / sourceName, EntryKind::folder)) {
      std::optional<CalendarFolder> calendar = calendarFolder(*source, calendarName);
      if (!calendar) continue;
      auto folder = std::make_shared<const EventFolder>(
          EventFolder{calendar->path, sourceName, calendarName, std::move(calendar->calendar)});
      for (std::string& name : eventNames(calendar->path)) {
        reads.push_back([folder, name = std::move(name), start, end, &zone, this] {
          return readEventFile(*folder, name, start, end, zone);
        });
      }
    }
  }
  return reads;
}

std::vector<Event> FileCalendarStore::readEventFile(const EventFolder& folder,
                                                    const std::string& name, Instant start,
                                                    Instant end,
                                                    const date::time_zone& zone) const {
  std::vector<Event> found;
  auto read = readFile(folder.path / (name + std::string(eventSuffix)));
  if (!read) return found;
  EventText text(std::move(*read));
  if (!mayOverlap(text.body, start, end)) return found;
  std::optional<CalendarObject> file =
      CalendarObject::parse(withoutDatabaseZones(text.body), zone, zoneNames_);
  if (!file) return found;
  Event prototype;
  prototype.calendar = folder.calendar;
  std::string identifier = encodeIdentifier({folder.sourceName, folder.calendarName, name});
  std::vector<std::string> keys = file->seriesKeys();
  if (keys.size() < 2 && !file->identifiesSeries()) {
    prototype.eventIdentifier = std::move(identifier);
    file->occurrences(start, end, prototype, found);
    return found;
  }
  // The series of one file are one read: past its budgets, the file gives nothing.
  file->readSeriesAsOne();
  for (const std::string& key : keys) {
    if (!isSeriesKey(key) || !file->selectSeries(key)) continue;
    prototype.eventIdentifier = seriesIdentifier(identifier, key);
    file->occurrences(start, end, prototype, found);
    if (file->pastBudget()) return {};
  }
  return found;
}

std::optional<Event> FileCalendarStore::eventWithIdentifier(const std::string& identifier) {
  std::optional<EventLocation> location = decodeEventIdentifier(identifier);
  if (!location) return std::nullopt;
  const std::vector<std::string>& names = location->names;
  std::optional<SourceFolder> source = sourceFolder(names[0]);
  if (!source) return std::nullopt;
  std::optional<CalendarFolder> calendar = calendarFolder(*source, names[1]);
  if (!calendar) return std::nullopt;
  fs::path path = calendar->path / (names[2] + std::string(eventSuffix));
  auto text = readFile(path);
  Event prototype;
  prototype.eventIdentifier = identifier;
  prototype.calendar = std::move(calendar->calendar);
  // The event is there, but what it holds cannot be known: a change or removal must then fail
  // with the store's error, rather than the event be taken for gone.
  if (!text)
    return text.error().missing() ? std::nullopt : std::optional<Event>(std::move(prototype));
  std::optional<CalendarObject> file =
      CalendarObject::parse(EventText(std::move(*text)).body, systemZone(), zoneNames_);
  if (!file || !selectLocated(*file, *location)) return std::nullopt;
  return file->event(prototype);
}

bool FileCalendarStore::selectLocated(CalendarObject& file, const EventLocation& location) {
  std::vector<std::string> keys = file.seriesKeys();
  // A file's own identifier names its one series; once it holds several, it names none of them,
  // so that it never leads to a series it was not given for; nor once the store removed all but
  // one of several, since that one was read under its own. A series' identifier leads to its
  // series as long as the file holds it, however many others it holds.
  if (!location.series) return keys.size() < 2 && !file.identifiesSeries();
  return std::find(keys.begin(), keys.end(), *location.series) != keys.end() &&
         file.selectSeries(*location.series);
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
