// The quick look that spares a window read from parsing files whose event lies far outside.
#include "native/linux/ical/ical_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_limits.h"
#include "unit/test_files.h"
#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

using testing::fileText;

using testing::at;
using testing::zone;

// Wraps the given lines in one calendar with one event. Each line must bring its own CRLF, since
// END:VEVENT is appended directly behind them. A row can also close the event and open another one
// within its lines, which is how the table gets a file with two events.
std::string event(std::string_view lines) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:x\r\n" + std::string(lines) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A false answer is a promise that the file can be left unparsed, while true only means that it
// has to be parsed. That is why a missing start, an unreadable one, a repeating event and plain
// text that is no calendar all expect true.
TEST(IcalScan, DecidesOnlyForSingleEventsFarOutside) {
  struct Row {
    const char* intent;
    std::string text;
    // True does not say that the event lies inside. A floating start of 20250201T120000 is twelve
    // hours past the window, yet a zone can shift it by more than that. The all-day 20241228 ends
    // as 29 December begins, three full days before the window, which no zone can bridge.
    bool mayOverlap;
  };
  // The window is January 2025.
  const Row rows[] = {
      {.intent = "a year before",
       .text = event("DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n"),
       .mayOverlap = false},
      {.intent = "a year after",
       .text = event("DTSTART;TZID=Europe/Berlin:20260110T090000\r\n"),
       .mayOverlap = false},
      {.intent = "inside",
       .text = event("DTSTART:20250110T090000Z\r\nDTEND:20250110T100000Z\r\n"),
       .mayOverlap = true},
      {.intent = "ends a day before the window: a zone could still move it in",
       .text = event("DTSTART:20241230T090000\r\nDTEND:20241231T120000\r\n"),
       .mayOverlap = true},
      {.intent = "starts a day after the window",
       .text = event("DTSTART:20250201T120000\r\n"),
       .mayOverlap = true},
      {.intent = "three days before, as a date",
       .text = event("DTSTART;VALUE=DATE:20241228\r\n"),
       .mayOverlap = false},
      {.intent = "spans the whole window",
       .text = event("DTSTART:20241201T000000Z\r\nDTEND:20250301T000000Z\r\n"),
       .mayOverlap = true},
      {.intent = "repeats",
       .text = event("DTSTART:20200101T090000Z\r\nRRULE:FREQ=YEARLY\r\n"),
       .mayOverlap = true},
      {.intent = "has extra dates",
       .text = event("DTSTART:20200101T090000Z\r\nRDATE:20250110T090000Z\r\n"),
       .mayOverlap = true},
      {.intent = "lasts a DURATION",
       .text = event("DTSTART:20241201T090000Z\r\nDURATION:P60D\r\n"),
       .mayOverlap = true},
      {.intent = "two events",
       .text = event("DTSTART:20200101T090000Z\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:"
                     "20200101T090000Z\r\n"),
       .mayOverlap = true},
      {.intent = "folded and lower case",
       .text = event("dtstart;tzid=Europe/Berlin:2024011\r\n 0T090000\r\n"),
       .mayOverlap = false},
      {.intent = "a colon inside a quoted parameter",
       .text = event("DTSTART;TZID=\"Custom: zone\":20240110T090000\r\n"),
       .mayOverlap = false},
      {.intent = "an alarm's own times do not count",
       .text = event("DTSTART:20240110T090000Z\r\nBEGIN:VALARM\r\nDTSTART:20250110T090000Z\r\n"
                     "END:VALARM\r\n"),
       .mayOverlap = false},
      {.intent = "no start", .text = event("SUMMARY:nothing\r\n"), .mayOverlap = true},
      {.intent = "a start it cannot read",
       .text = event("DTSTART:2024-01-10\r\n"),
       .mayOverlap = true},
      {.intent = "not a calendar", .text = "hello", .mayOverlap = true},
      {.intent = "inside, but past the size budget: never parsed",
       .text = event("DTSTART:20250110T090000Z\r\nSUMMARY:" +
                     std::string(IcalLimits::maxBytes, 'a') + "\r\n"),
       .mayOverlap = false},
  };
  // Two rows depend on how a line is taken apart. The folded start is readable only once "2024011"
  // and "0T090000" are joined to 20240110T090000, and the quoted TZID only if its inner colon is
  // not taken for the start of the value. Otherwise no date could be read and the answer would be
  // true.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    EXPECT_EQ(mayOverlap(row.text, at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")),
              row.mayOverlap);
  }
}

// Files that libical reads differently from a plain reading of their lines: whatever the parser
// finds in the window, the quick look must let through, and leaving out database zones must
// not change. Each holds one occurrence in January 2025 for the parser.
TEST(IcalScan, NeverHidesWhatTheParserReads) {
  // Lies almost a year before the window, so a look that noticed only this event would rule the
  // file out and lose the one in January.
  const std::string far = "DTSTART:20240110T090000Z\r\nDTEND:20240110T100000Z\r\n";
  const std::string inside = "DTSTART:20250110T090000Z\r\nDTEND:20250110T100000Z\r\n";
  struct Row {
    const char* intent;
    std::string text;
  };
  const Row rows[] = {
      {"libical reads BEGIN:VEVENTx as a VEVENT", "BEGIN:VCALENDAR\r\nBEGIN:VEVENTx\r\nUID:a\r\n" +
                                                      inside +
                                                      "END:VEVENTx\r\n"
                                                      "BEGIN:VEVENT\r\nUID:b\r\n" +
                                                      far + "END:VEVENT\r\nEND:VCALENDAR\r\n"},
      {"an event in lower case before one in capitals",
       "BEGIN:VCALENDAR\r\nbegin:vevent\r\nUID:a\r\n" + inside +
           "end:vevent\r\n"
           "BEGIN:VEVENT\r\nUID:b\r\n" +
           far + "END:VEVENT\r\nEND:VCALENDAR\r\n"},
      {"after an empty line, libical does not fold: its END is no END",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nBEGIN:X-A\r\n\n END:X-A\r\n" + far +
           "END:X-A\r\n" + inside + "END:VEVENT\r\nEND:VCALENDAR\r\n"},
      {"an END that closes the zone before it says so",
       "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nEND:STANDARD\r\n"
       "BEGIN:VEVENT\r\nUID:a\r\n" +
           inside + "END:VEVENT\r\nEND:VTIMEZONE\r\n"},
  };
  const Instant start = at("2025-01-01T00:00:00Z"), end = at("2025-02-01T00:00:00Z");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // Counts what the full parser finds in the window, reading floating times as UTC. Text that
    // fails to parse counts as 0, so the comparisons with 1 below fail for it as well.
    auto occurrences = [&](const std::string& text) {
      std::vector<Event> found;
      if (std::optional<CalendarObject> file = CalendarObject::parse(text, zone("UTC")))
        file->occurrences(start, end, Event{}, found);
      return found.size();
    };
    // Checks the row's premise first: unless the parser really finds the event, the two
    // expectations below would prove nothing. A failure here ends the whole test, including the
    // rows still to come.
    ASSERT_EQ(occurrences(row.text), 1u);
    EXPECT_TRUE(mayOverlap(row.text, start, end));
    // Matters most for the last row, whose event sits between BEGIN:VTIMEZONE and END:VTIMEZONE.
    // Cutting everything between those two lines would take the event along and leave a count of
    // 0.
    EXPECT_EQ(occurrences(withoutDatabaseZones(row.text)), 1u);
  }
}

// Whatever the quick look rules out, the full reading must find nothing in: checked for every
// fixture file in windows of a week across two years.
TEST(IcalScan, NeverHidesAnOccurrence) {
  // The zones furthest ahead of and behind UTC read the floating and all-day events.
  const date::time_zone* zones[] = {&zone("Pacific/Kiritimati"), &zone("Pacific/Niue")};
  namespace fs = std::filesystem;
  // Counts ruled-out combinations of file, zone and window, so one file can add many.
  int skipped = 0;
  for (const fs::directory_entry& entry :
       fs::recursive_directory_iterator(fs::path(TAVORI_FIXTURES) / "calendars")) {
    if (entry.path().extension() != ".ics") continue;
    std::string text = fileText(entry.path()).value();
    // The quick look is not told the zone, so its one answer for a window has to hold under both.
    // Inside this loop the name hides the zone() helper.
    for (const date::time_zone* zone : zones) {
      std::optional<CalendarObject> file = CalendarObject::parse(text, *zone);
      // A file the parser rejects has no occurrences that could be hidden.
      if (!file) continue;
      // Parsing once per zone serves all windows. The 730 days give 105 of them, the last starting
      // on 30 May 2026 and running past the loop's end date to 6 June.
      for (Instant start = at("2024-06-01T00:00:00Z"); start < at("2026-06-01T00:00:00Z");
           start += std::chrono::hours{24 * 7}) {
        Instant end = start + std::chrono::hours{24 * 7};
        // Letting a window through is never an error here, even if nothing lies in it, so only the
        // negative answers are compared with the parser.
        if (mayOverlap(text, start, end)) continue;
        ++skipped;
        std::vector<Event> found;
        file->occurrences(start, end, Event{}, found);
        // An expectation rather than an assertion, so one run reports each failing file and
        // window.
        EXPECT_TRUE(found.empty()) << entry.path() << " at " << formatInternetDateTime(start);
      }
    }
  }
  // Without this the test would also pass if the quick look never ruled anything out or no fixture
  // was found.
  EXPECT_GT(skipped, 0);
}

}  // namespace
}  // namespace tavori::linux_platform
