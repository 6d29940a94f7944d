/*
 * Keeps calendars as folders and files, root/source/calendar/name.ics, with small side files for
 * an account's description, a title, a read-only marker and the default calendar. No folder
 * listing or file content is kept between calls, so changes by other programs are seen at the next
 * call. Identifiers from callers are decoded first; sourceFolder and calendarFolder then resolve
 * the names to existing folders and work out what may be changed there. The saving and removing
 * methods check that answer before they change a calendar, and return a StoreError for a refusal
 * or failure and nullopt for success.
 */
#include "native/linux/file_calendar_store.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native/core/json.h"
#include "native/linux/atomic_file.h"
#include "native/linux/linux_platform.h"
#include "native/linux/file_calendar_identifier.h"
#include "native/linux/ical_event.h"
#include "native/linux/ical_scan.h"
#include "common/encoding.h"
#include "native/linux/xdg.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* calendarGone = "The calendar no longer exists.";
constexpr const char* eventGone = "The event no longer exists.";
/// The local account of a store that has no account folder yet: like the platform's own local
/// account, it is there from the start, so a first calendar always has somewhere to go. Its
/// folder is made when that calendar is saved.
constexpr const char* implicitSourceName = "local";

constexpr const char* noSource = "The calendar has no account to be saved in.";
constexpr const char* sourceGone = "The calendar's account no longer exists.";
constexpr const char* calendarMoved = "A calendar cannot move to another account.";
constexpr const char* eventMoved = "An event cannot move to another calendar.";
constexpr const char* unsavedCalendar = "The event's calendar has not been saved.";
constexpr const char* unreadableEvent = "The event's file cannot be read, so it was left unchanged.";
constexpr const char* singleOccurrence =
    "Only a whole series of a repeating event can be changed or deleted.";
constexpr const char* calendarNotSaved = "The calendar could not be saved.";
constexpr const char* eventNotSaved = "The event could not be saved.";
constexpr const char* eventNotDeleted = "The event could not be deleted.";
constexpr const char* noName = "No name could be made for the new item.";

std::string readOnlyCalendar(const std::string& title) {
  return "The calendar \"" + title + "\" is read-only.";
}

std::string closedSource(const std::string& title) {
  return "The account \"" + title + "\" cannot hold new calendars.";
}

// Follows symbolic links, so a link to a folder counts as one. A path that cannot be examined does
// not.
bool isFolder(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True for a file or a folder; a link whose target is missing counts as absent, because stat
// follows it.
bool isPresent(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Asks the kernel instead of reading mode bits, so a folder on a read-only mount is not writable
// either.
bool isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

enum class EntryKind { folder, file };

/// The names of the folders (or regular files) in `folder` that the store may open, in byte
/// order. An unreadable folder has none.
std::vector<std::string> entries(const fs::path& folder, EntryKind kind) {
  std::vector<std::string> names;
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return names;
  while (const dirent* entry = ::readdir(directory)) {
    std::string_view name = entry->d_name;
    // Also drops the hidden folders saveCalendar builds in, so a half-made calendar is not listed.
    if (!isStoreName(name)) continue;
    bool wanted;
    // The type from readdir spares a stat per entry. Links must be followed to see what they lead
    // to, and some file systems report no type, so those two cases are looked up.
    if (entry->d_type == DT_DIR) wanted = kind == EntryKind::folder;
    else if (entry->d_type == DT_REG) wanted = kind == EntryKind::file;
    else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
      wanted = kind == EntryKind::folder ? isFolder(folder / name) : isRegularFile(folder / name);
    else wanted = false;
    if (wanted) names.emplace_back(name);
  }
  ::closedir(directory);
  // readdir promises no order; sorting keeps listings the same from call to call.
  std::sort(names.begin(), names.end());
  return names;
}

constexpr std::string_view eventSuffix = ".ics";

/// The event files of a calendar folder, by name without ".ics".
std::vector<std::string> eventNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (std::string& file : entries(folder, EntryKind::file)) {
    if (!file.ends_with(eventSuffix)) continue;
    // "work.ics" becomes "work", the third name in an event's identifier. Whoever opens the file
    // must add the suffix again.
    file.resize(file.size() - eventSuffix.size());
    if (isStoreName(file)) names.push_back(std::move(file));
  }
  return names;
}

// Without a line break, find gives npos and substr takes the whole text. "Work\r\nHome" gives
// "Work".
std::string firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return wellFormedUtf8(line);
}

/// A fresh random (version 4) UUID, or "" when the system has no randomness to give.
std::string newName() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may be interrupted or return fewer bytes than asked, so the loop continues after
    // what is already filled. Any other failure gives the empty name, which callers must check
    // for.
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    filled += static_cast<std::size_t>(got);
  }
  // The high four bits of byte 6 become the version and the top two bits of byte 8 the variant:
  // 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // Gives groups of 8, 4, 4, 4 and 12 digits. All 36 characters are plain in an identifier, so a
    // new name needs no escapes.
    if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
    name += hex[bytes[i] >> 4];
    name += hex[bytes[i] & 0xF];
  }
  return name;
}

// A rename or removal is a change to the folder's own entries, so the folder is what must be
// flushed. The change is already made by then, so a failure here is not reported.
void syncFolder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// An unknown type counts as local, so such an account can hold new calendars.
int sourceType(std::string_view type) {
  if (type == "caldav") return sourceTypeCalDAV;
  if (type == "exchange") return sourceTypeExchange;
  if (type == "subscribed") return sourceTypeSubscribed;
  if (type == "birthdays") return sourceTypeBirthdays;
  return sourceTypeLocal;
}

Instant now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

FileCalendarStore::FileCalendarStore(fs::path root, const date::time_zone* systemZone)
    : root_(std::move(root)), systemZone_(systemZone) {}

fs::path FileCalendarStore::defaultRoot() { return dataHome() / "calendars"; }

// Looked up on first use when the constructor was given no zone, then kept for the store's
// lifetime. Only a pointer is held, so the zone must outlive the store.
const date::time_zone& FileCalendarStore::systemZone() {
  if (!systemZone_) systemZone_ = &currentZone();
  return *systemZone_;
}

// Joins `name` to the root unchecked, so callers must pass one that satisfies isStoreName.
// source.json is optional: without it the account is local and titled after its folder.
std::optional<FileCalendarStore::SourceFolder> FileCalendarStore::sourceFolder(
    const std::string& name) const {
  fs::path path = root_ / name;
  if (!isFolder(path)) return std::nullopt;
  SourceFolder folder{name, {encodeIdentifier({name}), sourceTypeLocal, wellFormedUtf8(name)}, true};
  if (std::optional<std::string> text = readFile(path / "source.json")) {
    // With exceptions off, malformed text gives a discarded value instead of throwing out of the
    // store.
    Json description = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (const std::string* type = stringMember(description, "type"))
      folder.source.sourceType = sourceType(*type);
    if (const std::string* title = stringMember(description, "title"))
      folder.source.title = *title;
  }
  // Worked out last, because source.json may have changed the type. False makes the account's
  // calendars read-only and closes it to new ones.
  folder.holdsCalendars = folder.source.sourceType != sourceTypeSubscribed &&
                          folder.source.sourceType != sourceTypeBirthdays;
  return folder;
}

// Takes the account already resolved, so a walk over many calendars reads source.json once per
// account. `name` must satisfy isStoreName here too.
std::optional<FileCalendarStore::CalendarFolder> FileCalendarStore::calendarFolder(
    const SourceFolder& source, const std::string& name) const {
  fs::path path = root_ / source.name / name;
  if (!isFolder(path)) return std::nullopt;
  CalendarFolder folder{path, source.name, name, {}};
  folder.calendar.identifier = encodeIdentifier({source.name, name});
  std::optional<std::string> title = readFile(path / "displayname");
  folder.calendar.title = title ? firstLine(*title) : wellFormedUtf8(name);
  // An entry named "read-only" is enough to lock the calendar, whatever it contains. The saving
  // and removing methods go by this fresh value, not by the flag in the caller's object.
  folder.calendar.allowsContentModifications =
      source.holdsCalendars && !isPresent(path / "read-only") && isWritable(path);
  folder.calendar.source = source.source;
  return folder;
}

// Demands exactly two names, so the identifier of an account or an event finds nothing.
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
  // There is no folder behind this account, so calendars() lists nothing for it; saveCalendar
  // recognises its identifier and makes the folder.
  if (found.empty())
    found.push_back({encodeIdentifier({implicitSourceName}), sourceTypeLocal, implicitSourceName});
  return found;
}

std::vector<Calendar> FileCalendarStore::calendars() {
  std::vector<Calendar> found;
  for (const std::string& sourceName : entries(root_, EntryKind::folder)) {
    std::optional<SourceFolder> source = sourceFolder(sourceName);
    // The folder may have vanished since it was listed, as other programs can change the tree.
    if (!source) continue;
    for (const std::string& name : entries(root_ / sourceName, EntryKind::folder))
      if (std::optional<CalendarFolder> calendar = calendarFolder(*source, name))
        found.push_back(std::move(calendar->calendar));
  }
  return found;
}

// The file "default" holds plain folder names, not an encoded identifier, so both are checked
// before they are joined to a path. When it names a calendar that is gone, there is no default; no
// other calendar is chosen.
std::optional<Calendar> FileCalendarStore::defaultCalendarForNewEvents() {
  std::optional<std::string> text = readFile(root_ / "default");
  if (!text) return std::nullopt;
  std::string line = firstLine(*text);
  // Splits at the first "/": "local/work/x" leaves "work/x" as the calendar, which isStoreName
  // refuses.
  std::size_t slash = line.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string sourceName = line.substr(0, slash), name = line.substr(slash + 1);
  if (!isStoreName(sourceName) || !isStoreName(name)) return std::nullopt;
  std::optional<SourceFolder> source = sourceFolder(sourceName);
  if (!source) return std::nullopt;
  std::optional<CalendarFolder> calendar = calendarFolder(*source, name);
  if (!calendar) return std::nullopt;
  return calendar->calendar;
}

// Visits files in byte order of account, calendar and file name, not by time. One prototype serves
// a whole calendar, and only its identifier changes from file to file.
std::vector<Event> FileCalendarStore::events(Instant start, Instant end) {
  std::vector<Event> found;
  const date::time_zone& zone = systemZone();
  for (const std::string& sourceName : entries(root_, EntryKind::folder)) {
    std::optional<SourceFolder> source = sourceFolder(sourceName);
    if (!source) continue;
    for (const std::string& calendarName : entries(root_ / sourceName, EntryKind::folder)) {
      std::optional<CalendarFolder> calendar = calendarFolder(*source, calendarName);
      if (!calendar) continue;
      Event prototype;
      // Moves out only the `calendar` member; calendar->path is still needed below.
      prototype.calendar = std::move(calendar->calendar);
      for (const std::string& name : eventNames(calendar->path)) {
        std::optional<std::string> text = readFile(calendar->path / (name + std::string(eventSuffix)));
        // mayOverlap works on the raw text, so a file it rules out is not parsed. An unreadable
        // file is skipped too and does not hide the others.
        if (!text || !mayOverlap(*text, start, end)) continue;
        // The result is only read here. saveEvent parses the text as stored, because it writes the
        // parsed file back.
        std::optional<EventFile> file = EventFile::parse(withoutDatabaseZones(*text), zone);
        if (!file) continue;
        prototype.eventIdentifier = encodeIdentifier({sourceName, calendarName, name});
        file->occurrences(start, end, prototype, found);
      }
    }
  }
  return found;
}

// Nullopt covers a malformed identifier, a missing file and one that cannot be parsed, so callers
// cannot tell these apart.
std::optional<Event> FileCalendarStore::eventWithIdentifier(const std::string& identifier) {
  std::optional<std::vector<std::string>> names = decodeIdentifier(identifier, 3);
  if (!names) return std::nullopt;
  std::optional<SourceFolder> source = sourceFolder((*names)[0]);
  if (!source) return std::nullopt;
  std::optional<CalendarFolder> calendar = calendarFolder(*source, (*names)[1]);
  if (!calendar) return std::nullopt;
  fs::path path = calendar->path / ((*names)[2] + std::string(eventSuffix));
  if (!isRegularFile(path)) return std::nullopt;
  std::optional<std::string> text = readFile(path);
  if (!text) return std::nullopt;
  std::optional<EventFile> file = EventFile::parse(*text, systemZone());
  if (!file) return std::nullopt;
  Event prototype;
  // Needs no encoding again: a name has a single accepted spelling, so the result would be the
  // same text.
  prototype.eventIdentifier = identifier;
  prototype.calendar = std::move(calendar->calendar);
  return file->event(prototype);
}

// An empty identifier means a new calendar; for an existing one only the title is stored.
// `calendar` is updated after the disk work has succeeded, so an error leaves the caller's object
// as it was.
std::optional<StoreError> FileCalendarStore::saveCalendar(Calendar& calendar) {
  if (!calendar.identifier.empty()) {
    std::optional<CalendarFolder> folder = calendarFolder(calendar.identifier);
    if (!folder) return StoreError{calendarGone};
    // A calendar that comes without a source skips this check and is given the stored one below.
    if (calendar.source && calendar.source->identifier != folder->calendar.source->identifier)
      return StoreError{calendarMoved};
    if (!folder->calendar.allowsContentModifications)
      return StoreError{readOnlyCalendar(folder->calendar.title)};
    if (!writeFileAtomically(folder->path / "displayname", calendar.title))
      return StoreError{calendarNotSaved};
    calendar.source = folder->calendar.source;
    return std::nullopt;
  }

  if (!calendar.source) return StoreError{noSource};
  std::optional<std::vector<std::string>> names = decodeIdentifier(calendar.source->identifier, 1);
  std::optional<SourceFolder> source = names ? sourceFolder((*names)[0]) : std::nullopt;
  // Applies only while the root has no account folder, the state in which sources() offers this
  // account. If the folder cannot be made, sourceFolder finds nothing and the answer is
  // sourceGone.
  if (!source && names && (*names)[0] == implicitSourceName &&
      entries(root_, EntryKind::folder).empty()) {
    std::error_code failed;
    fs::create_directories(root_ / implicitSourceName, failed);
    source = sourceFolder(implicitSourceName);
  }
  if (!source) return StoreError{sourceGone};
  fs::path sourcePath = root_ / source->name;
  if (!source->holdsCalendars || !isWritable(sourcePath))
    return StoreError{closedSource(source->source.title)};

  std::string name = newName();
  if (name.empty()) return StoreError{noName};
  // Built under a hidden name and renamed into place, so that no other program (and no
  // interrupted run) ever sees a calendar without its title.
  fs::path building = sourcePath / ("." + name + ".new");
  if (::mkdir(building.c_str(), 0700) != 0) return StoreError{calendarNotSaved};
  std::error_code ignored;
  if (!writeFileAtomically(building / "displayname", calendar.title) ||
      ::rename(building.c_str(), (sourcePath / name).c_str()) != 0) {
    // The error_code form reports failure without throwing. Leftovers stay out of listings because
    // of the leading dot.
    fs::remove_all(building, ignored);
    return StoreError{calendarNotSaved};
  }
  // Must follow the rename, as that is the change to be flushed.
  syncFolder(sourcePath);
  calendar.identifier = encodeIdentifier({source->name, name});
  calendar.allowsContentModifications = true;
  calendar.source = source->source;
  return std::nullopt;
}

// `span` matters only for a file that exists and repeats, where thisEvent is refused. For a new
// event it is ignored.
std::optional<StoreError> FileCalendarStore::saveEvent(Event& event, Span span) {
  if (event.calendar.identifier.empty()) return StoreError{unsavedCalendar};
  std::optional<CalendarFolder> calendar = calendarFolder(event.calendar.identifier);
  if (!calendar) return StoreError{calendarGone};
  if (!calendar->calendar.allowsContentModifications)
    return StoreError{readOnlyCalendar(calendar->calendar.title)};
  // Asked before either branch, so a refused event neither creates nor changes a file.
  if (std::optional<std::string> refusal = unwritableReason(event, systemZone())) return StoreError{*refusal};

  if (!event.eventIdentifier) {
    std::string name = newName();
    if (name.empty()) return StoreError{noName};
    EventFile file = EventFile::create(name, systemZone());
    file.write(event, now());
    if (!writeFileAtomically(calendar->path / (name + std::string(eventSuffix)), file.text()))
      return StoreError{eventNotSaved};
    // Set only after the write; with it, the next save of this object takes the path for existing
    // events.
    event.eventIdentifier = encodeIdentifier({calendar->sourceName, calendar->name, name});
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> names = decodeIdentifier(*event.eventIdentifier, 3);
  if (!names) return StoreError{eventGone};
  // Compares decoded folder names, since the file is looked up by name inside the event's current
  // calendar.
  if ((*names)[0] != calendar->sourceName || (*names)[1] != calendar->name)
    return StoreError{eventMoved};
  fs::path path = calendar->path / ((*names)[2] + std::string(eventSuffix));
  std::optional<std::string> text = isRegularFile(path) ? readFile(path) : std::nullopt;
  if (!text) return StoreError{eventGone};
  std::optional<EventFile> file = EventFile::parse(*text, systemZone());
  // Starting afresh here would overwrite content that could not be parsed.
  if (!file) return StoreError{unreadableEvent};
  if (span == Span::thisEvent && file->repeats()) return StoreError{singleOccurrence};
  file->write(event, now());
  if (!writeFileAtomically(path, file->text())) return StoreError{eventNotSaved};
  return std::nullopt;
}

// Goes by the event's identifier alone, not by event.calendar. A calendar or file that is already
// gone counts as removed, so repeating a delete succeeds.
std::optional<StoreError> FileCalendarStore::removeEvent(const Event& event, Span span) {
  std::optional<std::vector<std::string>> names =
      event.eventIdentifier ? decodeIdentifier(*event.eventIdentifier, 3) : std::nullopt;
  if (!names) return StoreError{eventGone};
  std::optional<SourceFolder> source = sourceFolder((*names)[0]);
  std::optional<CalendarFolder> calendar =
      source ? calendarFolder(*source, (*names)[1]) : std::nullopt;
  if (!calendar) return std::nullopt;  // the calendar and its events are gone
  if (!calendar->calendar.allowsContentModifications)
    return StoreError{readOnlyCalendar(calendar->calendar.title)};
  fs::path path = calendar->path / ((*names)[2] + std::string(eventSuffix));
  // Only thisEvent needs the contents. A file that does not repeat falls through and is deleted
  // whole.
  if (span == Span::thisEvent) {
    std::optional<std::string> text = isRegularFile(path) ? readFile(path) : std::nullopt;
    std::optional<EventFile> file = text ? EventFile::parse(*text, systemZone()) : std::nullopt;
    if (file && file->repeats()) return StoreError{singleOccurrence};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return StoreError{eventNotDeleted};
  syncFolder(calendar->path);
  return std::nullopt;
}

// Creates nothing on disk; folders are first made by saveCalendar.
std::unique_ptr<CalendarStore> openCalendarStore() {
  return std::make_unique<FileCalendarStore>(FileCalendarStore::defaultRoot());
}

}  // namespace tavori::linux_platform
