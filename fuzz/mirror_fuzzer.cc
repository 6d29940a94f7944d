// A mirror request: any bytes read as the request of "calendar-mirror", run against the file
// store in a temporary folder. Checks that the reply is writable (see fuzz_support.h); that an
// event a create or update saved reads back equal (its texts as the store keeps them), by its
// identifier and through a window read, from a file of well-formed lines;
// that a delete that succeeded leaves nothing under its identifier; and that the user's own
// event is never touched.
//
// The store holds the user's calendar with one event and the product calendar with one event,
// "mirror/tavori/known", which updates and deletes can name. Both are set up once; each input
// starts from the product calendar as it was.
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
  }
};

}  // namespace
}  // namespace tavori::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavori;
  using fuzzing::check;
  static fuzzing::Store store;
  store.reset();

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
    std::optional<std::vector<std::string>> names =
        linux_platform::decodeIdentifier(*identifier, 3);
    check(names && fuzzing::wellFormed(testing::fileText(store.root / (*names)[0] / (*names)[1] /
                                                         ((*names)[2] + ".ics"))
                                           .value_or("")),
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
  return 0;
}
