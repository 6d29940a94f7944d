// A mirror request: any bytes read as the request of "calendar-mirror", run against the file
// store in a temporary folder. Checks that the reply is writable (see fuzz_support.h); that an
// event a create or update saved reads back equal (its texts as the store keeps them), by its
// identifier and through a window read, from a file of well-formed lines;
// that a delete that succeeded leaves nothing under its identifier; and that the user's own
// event is never touched.
//
// The store holds the user's calendar with one event and the product calendar with one event,
// "mirror/tavori/known", which updates and deletes can name. Both are set up once; each input
// starts from the product calendar as it was. The product calendar also holds files of several
// series as other programs write them ("shared": zones first, a to-do sharing a series' zone,
// overrides, a zone after the events; "shared-lf": the same with LF line ends and a byte-order
// mark): whatever an input does to one of their series, every other component keeps its text byte
// for byte, every other series reads as before (identifiers included), and the mark and the line
// ends stay.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "native/calendar/mirror.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/vdir/file_calendar_identifier.h"
#include "native/linux/vdir/file_calendar_store.h"
#include "unit/fake_calendar_store.h"
#include "unit/fake_ports.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"
#include "unit/test_time.h"

namespace tavori::fuzzing {
namespace {

namespace fs = std::filesystem;

using testing::berlin;

std::string eventFile(std::string_view uid, std::string_view start, std::string_view end) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tavori//Tavori//EN\r\n";
  text += "BEGIN:VEVENT\r\nUID:" + std::string(uid) + "\r\nDTSTAMP:20250101T000000Z\r\n";
  text += "DTSTART:" + std::string(start) + "\r\nDTEND:" + std::string(end) + "\r\n";
  text += "SUMMARY:" + std::string(uid) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  return text;
}

const std::string knownFile = eventFile("known", "20250304T083000Z", "20250304T093000Z");

/// One component of a shared file, and the series whose change may change or remove it ("" for
/// none: it must stay byte for byte whatever an input does).
struct SharedPart {
  std::string text, owner;
};

struct SharedFile {
  std::string name;
  bool lineFeeds = false, mark = false;
  std::vector<SharedPart> parts;

  std::string text() const {
    std::string whole = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Other//Export//EN\r\n";
    for (const SharedPart& part : parts) whole += part.text;
    whole += "END:VCALENDAR\r\n";
    if (lineFeeds) std::erase(whole, '\r');
    return (mark ? "\xEF\xBB\xBF" : "") + whole;
  }
};

std::string fixedZone(std::string_view tzid, std::string_view offset) {
  return "BEGIN:VTIMEZONE\r\nTZID:" + std::string(tzid) +
         "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" + std::string(offset) +
         "\r\nTZOFFSETTO:" + std::string(offset) + "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

std::vector<SharedPart> sharedParts() {
  return {
      {fixedZone("Zone One", "+0300"), "s1"},
      {fixedZone("Zone Two", "-0700"), ""},
      {"BEGIN:VEVENT\r\nUID:s1\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:One\r\n"
       "DTSTART;TZID=Zone One:20250304T100000\r\nDTEND;TZID=Zone One:20250304T110000\r\n"
       "RRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n",
       "s1"},
      {"BEGIN:VTODO\r\nUID:todo\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:To do\r\n"
       "DUE;TZID=Zone Two:20250306T170000\r\nEND:VTODO\r\n",
       ""},
      {"BEGIN:VEVENT\r\nUID:s2\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Two\r\n"
       "DTSTART;TZID=Zone Two:20250305T100000\r\nDTEND;TZID=Zone Two:20250305T110000\r\n"
       "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n",
       "s2"},
      {"BEGIN:VEVENT\r\nUID:s1\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:One moved\r\n"
       "RECURRENCE-ID;TZID=Zone One:20250311T100000\r\nDTSTART:20250311T150000Z\r\n"
       "DTEND:20250311T160000Z\r\nEND:VEVENT\r\n",
       "s1"},
      {"BEGIN:VJOURNAL\r\nUID:journal\r\nDTSTAMP:20250101T000000Z\r\nEND:VJOURNAL\r\n", ""},
      {"BEGIN:VEVENT\r\nUID:s3\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Three\r\n"
       "DTSTART;TZID=Asia/Tokyo:20250306T100000\r\nDTEND;TZID=Asia/Tokyo:20250306T110000\r\n"
       "END:VEVENT\r\n",
       "s3"},
      {fixedZone("Asia/Tokyo", "+0900"), "s3"},
  };
}

const std::vector<SharedFile> sharedFiles = {
    {"shared", false, false, sharedParts()},
    {"shared-lf", true, true, sharedParts()},
};
const std::string usersFile = eventFile("users", "20250304T083000Z", "20250304T093000Z");

/// Keeps the first of each repeated element: a rule's day lists are sets to other programs.
template <class T>
void keepFirstOfEach(std::optional<std::vector<T>>& list) {
  if (!list) return;
  std::vector<T> once;
  for (const T& element : *list)
    if (std::find(once.begin(), once.end(), element) == once.end()) once.push_back(element);
  *list = std::move(once);
}

/// `event` as the store keeps it: its files hold whole seconds, as iCalendar has nothing finer,
/// texts as a TEXT value holds them (linux_platform::storedText), and a rule's lists without
/// repetitions (the host may repeat a weekday; the file writes each once).
Event asStored(Event event) {
  event.startDate = std::chrono::floor<std::chrono::seconds>(event.startDate);
  event.endDate = std::chrono::floor<std::chrono::seconds>(event.endDate);
  for (std::optional<std::string>* text : {&event.title, &event.location, &event.notes})
    if (*text) **text = linux_platform::storedText(**text);
  for (RecurrenceRule& rule : event.recurrenceRules) {
    keepFirstOfEach(rule.daysOfTheWeek);
    keepFirstOfEach(rule.daysOfTheMonth);
    keepFirstOfEach(rule.monthsOfTheYear);
  }
  return event;
}

/// Whether every line of `text` ends with CRLF, holds at most 75 bytes and no control character
/// but a tab: what other programs expect of a file.
bool wellFormed(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos || end > 75) return false;
    for (char c : text.substr(0, end))
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') return false;
    text.remove_prefix(end + 2);
  }
  return true;
}

/// `text` past a byte-order mark, its lines ended by CRLF when it has no CR at all (the shared
/// file of LF line ends, which is checked for keeping them apart).
std::string withCrlf(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (text.find('\r') != std::string::npos) return text;
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

/// The file store, passing everything on and keeping every event it saved, as saved.
class RecordingStore : public testing::LentStore {
 public:
  RecordingStore(CalendarStore& store, std::vector<Event>& saved)
      : LentStore(store), saved_(saved) {}

  StoreStatus saveEvent(Event& event, Span span) override {
    StoreStatus status = LentStore::saveEvent(event, span);
    if (status) saved_.push_back(event);
    return status;
  }

 private:
  std::vector<Event>& saved_;
};

struct Store {
  testing::TemporaryFolder folder{"tavori-fuzz-mirror"};
  fs::path root = folder.path() / "calendars";
  fs::path product = root / "mirror" / "tavori";
  fs::path users = root / "personal" / "home";
  testing::FakePrivacyAuthority privacy;
  linux_platform::FileCalendarStore files{root, &berlin()};

  Store() {
    fs::create_directories(product);
    fs::create_directories(users);
    std::ofstream(product / "displayname") << "Tavori!";
    std::ofstream(users / "displayname") << "Home";
    std::ofstream(users / "users.ics") << usersFile;
    privacy.statuses[PrivacyService::calendar] = AuthorizationStatus::authorized;
  }

  /// The product calendar as it was before any input: its title and the one known event.
  void reset() {
    for (const fs::directory_entry& entry : fs::directory_iterator(product))
      if (entry.path().filename() != "displayname") fs::remove_all(entry.path());
    std::ofstream(product / "known.ics") << knownFile;
    for (const SharedFile& shared : sharedFiles)
      std::ofstream(product / (shared.name + ".ics"), std::ios::binary) << shared.text();
  }
};

/// The occurrences of March 2025 of the series of the shared files, as lines.
std::vector<std::string> sharedReads(CalendarStore& store) {
  std::vector<std::string> lines;
  for (const Event& event :
       store.events(testing::at("2025-03-01T00:00:00Z"), testing::at("2025-04-01T00:00:00Z"))) {
    const std::string& id = event.eventIdentifier.value_or("");
    if (!id.starts_with("mirror/tavori/shared")) continue;
    lines.push_back(id + " " + event.title.value_or("-") + " " +
                    formatInternetDateTime(event.startDate) + " " +
                    formatInternetDateTime(event.endDate) + " " + event.timeZone.value_or("-"));
  }
  return lines;
}

std::vector<std::string> withoutSeries(std::vector<std::string> lines, const std::string& id) {
  std::erase_if(lines, [&](const std::string& line) { return line.starts_with(id + " "); });
  return lines;
}

/// Checks the shared files after an input that may have changed or removed the event `id`.
void checkShared(const Store& store, CalendarStore& reader, const std::vector<std::string>& before,
                 const std::string& id) {
  check(withoutSeries(sharedReads(reader), id) == withoutSeries(before, id),
        "every other series of a shared file reads as before");
  for (const SharedFile& shared : sharedFiles) {
    std::string prefix = "mirror/tavori/" + shared.name + "/";
    std::string target = id.starts_with(prefix) ? id.substr(prefix.size()) : "";
    std::optional<std::string> text = testing::fileText(store.product / (shared.name + ".ics"));
    check(text.has_value(), "a shared file of other components stays");
    if (!text) continue;
    check(text->starts_with("\xEF\xBB\xBF") == shared.mark, "a byte-order mark stays as it was");
    check(!shared.lineFeeds || text->find('\r') == std::string::npos,
          "a file of LF line ends keeps them");
    for (SharedPart part : shared.parts) {
      if (!target.empty() && part.owner == target) continue;
      if (shared.lineFeeds) std::erase(part.text, '\r');
      check(text->find(part.text) != std::string::npos,
            "every other component of a shared file keeps its text");
    }
  }
}

}  // namespace
}  // namespace tavori::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavori;
  using fuzzing::check;
  static fuzzing::Store store;
  store.reset();
  static const std::vector<std::string> sharedBefore = [] {
    linux_platform::FileCalendarStore files(store.root, &fuzzing::berlin());
    return fuzzing::sharedReads(files);
  }();

  const Json request = parseRequest(fuzzing::bytes(data, size));
  std::vector<Event> saved;
  CalendarStoreFactory open = [&]() -> std::unique_ptr<CalendarStore> {
    return std::make_unique<fuzzing::RecordingStore>(store.files, saved);
  };
  auto outcome = mirrorCalendar(mirrorRequest(request), store.privacy, open, fuzzing::berlin());
  const Json reply = outcome ? *outcome : errorReply(localizedDescription(outcome.error()));
  fuzzing::writable(reply);

  linux_platform::FileCalendarStore reader(store.root, &fuzzing::berlin());
  const std::string* action = stringMember(request, "action");
  if (const std::string* identifier = stringMember(reply, "id")) {
    check(!saved.empty() && saved.back().eventIdentifier == *identifier,
          "the reply names the event saved");
    const Event event = fuzzing::asStored(saved.back());
    check(reader.eventWithIdentifier(*identifier) == event, "a saved event reads back equal");
    std::optional<linux_platform::EventLocation> location =
        linux_platform::decodeEventIdentifier(*identifier);
    check(location.has_value(), "a saved event's identifier is one the store writes");
    const std::vector<std::string>& names = location->names;
    check(fuzzing::wellFormed(fuzzing::withCrlf(
              testing::fileText(store.root / names[0] / names[1] / (names[2] + ".ics"))
                  .value_or(""))),
          "a saved event's file is folded into lines of at most 75 bytes");
    bool found = false;
    for (const Event& occurrence :
         reader.events(event.startDate, event.startDate + std::chrono::hours{1}))
      if (occurrence.eventIdentifier == *identifier) {
        check(!found, "a window holds an event's first occurrence once");
        check(occurrence == event, "a saved event reads back equal through a window");
        found = true;
      }
    check(found, "a saved event is found by a window at its start");
  } else if (action && *action == "delete" && reply == Json::object()) {
    const std::string* identifier = stringMember(request, "id");
    check(identifier && !reader.eventWithIdentifier(*identifier), "a deleted event is gone");
  }
  check(testing::fileText(store.users / "users.ics") == fuzzing::usersFile,
        "the user's own event is never touched");
  const std::string* named = stringMember(request, "id");
  fuzzing::checkShared(store, reader, sharedBefore, named ? *named : "");
  return 0;
}
