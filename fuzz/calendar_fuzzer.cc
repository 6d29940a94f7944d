// A calendar file: any bytes as the one event file of a calendar in a file store on disk, read
// through a window of a year as "calendar" reads it. Checks that the reply lists events and is
// writable (see fuzz_support.h), and that every record's times are RFC 3339 date-times in UTC
// with whole seconds, its end not before its start, and that the occurrence overlaps the window.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "native/calendar/calendar_reader.h"
#include "native/linux/vdir/file_calendar_store.h"
#include "unit/fake_ports.h"
#include "unit/temp_folder.h"
#include "unit/test_replies.h"
#include "unit/test_time.h"

namespace tavori::fuzzing {
namespace {

using testing::berlin;

/// A store with one calendar, set up once for the process; each input replaces its one file.
struct Store {
  testing::TemporaryFolder folder{"tavori-fuzz-calendar"};
  std::filesystem::path calendar = folder.path() / "calendars" / "personal" / "home";
  linux_platform::FileCalendarStore store{folder.path() / "calendars", &berlin()};
  testing::FakePrivacyAuthority privacy;

  Store() {
    std::filesystem::create_directories(calendar);
    std::ofstream(calendar / "displayname") << "Home";
    privacy.statuses[PrivacyService::calendar] = AuthorizationStatus::authorized;
  }
};

constexpr const char* windowStart = "2025-01-01T00:00:00Z";
constexpr const char* windowEnd = "2026-01-01T00:00:00Z";

/// The instant of a record's time, checked to be written as the reader writes times.
Instant recordTime(const Json& record, const char* key) {
  const Json* text = member(record, key);
  check(text && text->is_string(), "a record's time is a string");
  std::optional<Instant> time = parseInternetDateTime(text->get<std::string>(), Fraction::refused);
  check(time.has_value(), "a record's time is an RFC 3339 date-time");
  check(formatInternetDateTime(*time) == text->get<std::string>(),
        "a record's time is in UTC with whole seconds");
  return *time;
}

}  // namespace
}  // namespace tavori::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavori;
  using fuzzing::check;
  static fuzzing::Store store;
  std::ofstream(store.calendar / "event.ics", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const Json request = {
      {"action", "read"}, {"start", fuzzing::windowStart}, {"end", fuzzing::windowEnd}};
  std::string text = testing::streamedReply("events", [&](RecordsReply& records) {
    return calendarReply(calendarWindow(request), store.privacy, store.store, fuzzing::berlin(), 1,
                         records);
  });
  check(text.starts_with(R"({"events":[)"), "a window of a year is read");
  const Json read = Json::parse(fuzzing::readsBack(text));

  const Instant start = *parseInternetDateTime(fuzzing::windowStart, Fraction::refused);
  const Instant end = *parseInternetDateTime(fuzzing::windowEnd, Fraction::refused);
  for (const Json& record : read["events"]) {
    Instant from = fuzzing::recordTime(record, "start_time");
    Instant to = fuzzing::recordTime(record, "end_time");
    check(from <= to, "an event ends no earlier than it starts");
    check(from <= end && to >= start, "an event overlaps the window");
  }
  return 0;
}
