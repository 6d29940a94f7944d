#include "native/linux/vdir/file_calendar_store.h"

#include <algorithm>
#include <memory>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/xdg.h"
#include "native/core/json.h"
#include "native/core/zone.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_scan.h"
#include "native/linux/ical/ical_series.h"
#include "native/linux/ical/icu_zone_name_resolver.h"
#include "native/linux/stores/store_messages.h"
#include "native/linux/vdir/file_calendar_identifier.h"
#include "native/linux/vdir/vdir_layout.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

using namespace store_messages;
using namespace vdir;

FileCalendarStore::FileCalendarStore(fs::path root, const date::time_zone* systemZone,
                                     unsigned sweepOdds, const ZoneNameResolver* zoneNames)
    : root_(std::move(root)),
      systemZone_(systemZone),
      sweepOdds_(std::max(sweepOdds, 1u)),
      zoneNames_(zoneNames ? zoneNames : &icuZoneNames()) {}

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

}  // namespace tavori::linux_platform
