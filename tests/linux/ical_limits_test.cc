// Files past the budgets of one read: each is generated here, read like any event file, and
// must come back as unreadable (no event, no occurrence) without crashing or running on; files
// just inside the budgets read as before.
#include "native/linux/ical/ical_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/linux/ical/ical_event.h"
#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

using testing::at;
using testing::berlin;

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

std::string numbers(int below) {
  std::string list;
  for (int i = 0; i < below; ++i) list += (i ? "," : "") + std::to_string(i);
  return list;
}

/// A calendar with one event: `before` goes before the VEVENT (zones), `lines` into it.
std::string calendar(std::string_view lines, std::string_view before = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + std::string(before) +
         "BEGIN:VEVENT\r\nUID:hostile\r\nDTSTAMP:20250101T000000Z\r\n" + std::string(lines) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

/// `levels` components nested inside the event, as deep as `open` and `close` go.
std::string nested(std::size_t levels, std::string_view open = "BEGIN:X-DEEP\r\n",
                   std::string_view close = "END:X-DEEP\r\n") {
  return repeated(open, levels) + repeated(close, levels);
}

const std::string daily =
    "DTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\nRRULE:FREQ=DAILY\r\n";

/// A VTIMEZONE "Minutely" whose clock goes forward an hour every other minute and back in the
/// minutes between, for ever since 1970.
std::string minutelyZone() {
  return "BEGIN:VTIMEZONE\r\nTZID:Minutely\r\n"
         "BEGIN:STANDARD\r\nDTSTART:19700101T000100\r\nRRULE:FREQ=MINUTELY;INTERVAL=2\r\n"
         "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
         "BEGIN:DAYLIGHT\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=MINUTELY;INTERVAL=2\r\n"
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
}

/// Every second of a day, as BYHOUR, BYMINUTE and BYSECOND.
const std::string everySecond =
    ";BYHOUR=" + numbers(24) + ";BYMINUTE=" + numbers(60) + ";BYSECOND=" + numbers(60);

/// An event from 29 February 2020 on every second of every 29 February.
std::string leapSeconds(std::string_view count) {
  return "DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY" + std::string(count) +
         ";BYMONTH=2;BYMONTHDAY=29" + everySecond + "\r\n";
}

/// A VTIMEZONE "Leap" whose clock goes forward at every second of every 29 February.
std::string leapZone(std::string_view count) {
  return "BEGIN:VTIMEZONE\r\nTZID:Leap\r\nBEGIN:STANDARD\r\nDTSTART:20200101T000000\r\n"
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
         "BEGIN:DAYLIGHT\r\nDTSTART:20200229T000000\r\nRRULE:FREQ=DAILY" +
         std::string(count) + ";BYMONTH=2;BYMONTHDAY=29" + everySecond +
         "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
}

struct Row {
  const char* intent;
  std::string text;
  /// Whether the file reads at all, and if so how many occurrences January 2025 holds.
  bool parses;
  std::size_t occurrences = 0;
};

TEST(IcalLimits, AFileCostsAtMostItsBudget) {
  // VCALENDAR, VEVENT and VALARM take three levels.
  auto alarm = [](std::size_t levels) {
    return "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nACTION:DISPLAY\r\n" + nested(levels) +
           "END:VALARM\r\n";
  };
  std::string manyDates;
  for (long long line = 0; line <= IcalLimits::maxSteps / 100; ++line)
    manyDates += "RDATE:" + repeated("20250102T000000Z,", 99) + "20250103T000000Z\r\n";
  const std::string minute = "DTSTART;TZID=Minutely:20250110T090000\r\n";
  const std::string leap = "DTSTART;TZID=Leap:20250110T090000\r\n";
  const Row rows[] = {
      {.intent = "nested 100,000 deep (libical's parser and free would overflow the stack)",
       .text = calendar("DTSTART:20250110T090000Z\r\n" + nested(100'000)),
       .parses = false},
      {.intent = "nested as deep as the budget allows",
       .text = calendar("DTSTART:20250110T090000Z\r\n" + alarm(IcalLimits::maxDepth - 3)),
       .parses = true,
       .occurrences = 1},
      {.intent = "one level deeper",
       .text = calendar("DTSTART:20250110T090000Z\r\n" + alarm(IcalLimits::maxDepth - 2)),
       .parses = false},
      {.intent = "nested in lower case and with folded BEGIN lines, which libical joins",
       .text = calendar("DTSTART:20250110T090000Z\r\n" +
                        nested(IcalLimits::maxDepth, "BEG\r\n IN:x-deep\r\n", "end:x-deep\r\n")),
       .parses = false},
      {.intent = "END lines libical does not read as END close nothing",
       .text =
           calendar("DTSTART:20250110T090000Z\r\n" +
                    repeated("BEGIN:X-DEEP\r\nX-A:1\r\n\n END:X-DEEP\r\n", IcalLimits::maxDepth)),
       .parses = false},
      {.intent = "more components than the budget, one after another",
       .text = calendar("DTSTART:20250110T090000Z\r\n" +
                        repeated("BEGIN:X-FLAT\r\nEND:X-FLAT\r\n", IcalLimits::maxComponents)),
       .parses = false},
      {.intent = "more lines than the budget",
       .text =
           calendar("DTSTART:20250110T090000Z\r\n" + repeated("X-A:1\r\n", IcalLimits::maxLines)),
       .parses = false},
      {.intent = "larger than the budget",
       .text = calendar("DTSTART:20250110T090000Z\r\nSUMMARY:" +
                        std::string(IcalLimits::maxBytes, 'a') + "\r\n"),
       .parses = false},
      {.intent = "daily with every second of the day",
       .text = calendar("DTSTART:20250101T000000Z\r\nRRULE:FREQ=DAILY;BYHOUR=" + numbers(24) +
                        ";BYMINUTE=" + numbers(60) + ";BYSECOND=" + numbers(60) + "\r\n"),
       .parses = true},
      {.intent = "COUNT over minutes walks from a start long before the window",
       .text = calendar("DTSTART:20000101T000000Z\r\nRRULE:FREQ=DAILY;COUNT=100000000;BYHOUR=" +
                        numbers(24) + ";BYMINUTE=" + numbers(60) + "\r\n"),
       .parses = true},
      {.intent = "29 February at every second, counted from 2020 (libical alone: minutes)",
       .text = calendar(leapSeconds(";COUNT=2147483647")),
       .parses = true},
      {.intent = "29 February at every second, from the window on",
       .text = calendar(leapSeconds("")),
       .parses = true},
      {.intent = "29 February at every minute, counted",
       .text = calendar("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2147483647;"
                        "BYMONTH=2;BYMONTHDAY=29;BYHOUR=" +
                        numbers(24) + ";BYMINUTE=" + numbers(60) + "\r\n"),
       .parses = true},
      {.intent = "a zone whose observance changes at every second of 29 February, counted",
       .text = calendar(leap + "DURATION:PT1H\r\n", leapZone(";COUNT=2147483647")),
       .parses = true,
       .occurrences = 1},
      {.intent = "the same without COUNT: the changes next to the event fit",
       .text = calendar(leap + "DURATION:PT1H\r\n", leapZone("")),
       .parses = true,
       .occurrences = 1},
      {.intent = "every half hour fits",
       .text = calendar("DTSTART:20250101T000000Z\r\nRRULE:FREQ=DAILY;BYHOUR=" + numbers(24) +
                        ";BYMINUTE=0,30\r\n"),
       .parses = true,
       .occurrences = 31 * 48},
      {.intent = "more extra dates than the budget",
       .text = calendar("DTSTART:20250101T000000Z\r\n" + manyDates),
       .parses = true},
      {.intent = "a long text repeated every day",
       .text = calendar(
           daily + "DESCRIPTION:" + std::string(IcalLimits::maxOccurrenceText / 30, 'a') + "\r\n"),
       .parses = true},
      {.intent = "a zone whose rules repeat every minute counts only their first change",
       .text = calendar(minute + "DURATION:PT1H\r\n", minutelyZone()),
       .parses = true,
       .occurrences = 1},
      {.intent = "a daily series in it fits the budget",
       .text = calendar(minute + "RRULE:FREQ=DAILY\r\n", minutelyZone()),
       .parses = true,
       .occurrences = 22},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    std::optional<CalendarObject> file = CalendarObject::parse(row.text, berlin());
    ASSERT_EQ(file.has_value(), row.parses);
    if (!file) continue;
    std::vector<Event> found;
    file->occurrences(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"), Event{}, found);
    EXPECT_EQ(found.size(), row.occurrences);
  }
}

// Rules that match rarely or never, each libical step a search through years: every
// combination of parts that keeps a rule out of January 2025 (alone, with BYMONTHDAY=29, with
// BYDAY=MO, with both and BYSETPOS=-1), in every frequency, at every second of the day, with and
// without COUNT, in an event and in a zone's observance; then the same with the values at the
// edges of their ranges (-366, -53, -1, -53MO) at every second and the leap second (60), and
// with the first values at the first and last seconds of the day, each alone and with all three
// other parts (the benchmark adds the rules without times of day and at every minute, and
// crosses every value with every time). Each read completes (within its budget: a few tenths of
// a second at most, see bench/hostile_read_bench) and finds nothing in January 2025 but what is
// there: the plain event of the zone's rows, where the zone is within the budget (a zone whose
// rule libical searches to its end for nothing, -53MO in a daily rule, is past it).
TEST(IcalLimits, RulesThatRarelyOrNeverMatchStayWithinTheBudget) {
  struct Values {
    const char* rare[3];
    const char* other[3];
    std::string times;
    bool zoneRead;
    std::vector<unsigned> otherParts;
  };
  const Values families[] = {
      {{"BYMONTH=2", "BYYEARDAY=366", "BYWEEKNO=53"},
       {"BYMONTHDAY=29", "BYSETPOS=-1", "BYDAY=MO"},
       everySecond,
       true,
       {0, 1, 4, 7}},
      {{"BYMONTH=2", "BYYEARDAY=-366", "BYWEEKNO=-53"},
       {"BYMONTHDAY=-1", "BYSETPOS=-1", "BYDAY=-53MO"},
       ";BYHOUR=" + numbers(24) + ";BYMINUTE=" + numbers(60) + ";BYSECOND=" + numbers(61),
       false,
       {0, 7}},
      {{"BYMONTH=2", "BYYEARDAY=366", "BYWEEKNO=53"},
       {"BYMONTHDAY=29", "BYSETPOS=-1", "BYDAY=MO"},
       ";BYHOUR=0,23;BYMINUTE=0,59;BYSECOND=0,59,60",
       true,
       {0, 7}},
  };
  for (const Values& values : families) {
    for (const char* frequency : {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"}) {
      for (unsigned rareParts = 1; rareParts < 8; ++rareParts) {
        for (unsigned otherParts : values.otherParts) {
          std::string rule = std::string("FREQ=") + frequency;
          for (unsigned i = 0; i < 3; ++i) {
            if (rareParts & (1u << i)) rule += std::string(";") + values.rare[i];
            if (otherParts & (1u << i)) rule += std::string(";") + values.other[i];
          }
          {
            const std::string& times = values.times;
            for (const char* count : {"", ";COUNT=2147483647"}) {
              const std::string rrule = "RRULE:" + rule + times + count + "\r\n";
              SCOPED_TRACE(rrule);
              std::optional<CalendarObject> event =
                  CalendarObject::parse(calendar("DTSTART:20200229T000000Z\r\n" + rrule), berlin());
              ASSERT_TRUE(event);
              std::vector<Event> found;
              event->occurrences(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"), Event{},
                                 found);
              EXPECT_EQ(found.size(), 0u);

              const std::string zone =
                  "BEGIN:VTIMEZONE\r\nTZID:Rare\r\nBEGIN:STANDARD\r\nDTSTART:20200101T000000\r\n"
                  "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
                  "DTSTART:20200229T000000\r\n" +
                  rrule +
                  "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
              std::optional<CalendarObject> zoned = CalendarObject::parse(
                  calendar("DTSTART;TZID=Rare:20250110T090000\r\nDURATION:PT1H\r\n", zone),
                  berlin());
              if (!zoned) continue;  // past the budget
              found.clear();
              zoned->occurrences(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"), Event{},
                                 found);
              if (values.zoneRead) EXPECT_EQ(found.size(), 1u);
              else EXPECT_LE(found.size(), 1u);
            }
          }
        }
      }
    }
  }
}

std::vector<std::string> startsOf(const std::string& text, std::string_view from,
                                  std::string_view to) {
  std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
  EXPECT_TRUE(file) << text;
  std::vector<std::string> starts;
  std::vector<Event> found;
  if (file) file->occurrences(at(from), at(to), Event{}, found);
  for (const Event& event : found) starts.push_back(formatInternetDateTime(event.startDate));
  return starts;
}

// A VTIMEZONE is read by its observances around the times asked for, not expanded by libical:
// the answers must be those of the database for the zone it describes, clock changes included.
// Berlin goes from +01:00 to +02:00 at 02:00 on 30 March 2025 (02:30 is skipped, and read with
// the offset before) and back at 03:00 on 26 October 2025 (02:30 comes twice; the first counts).
TEST(IcalLimits, DescribedZonesReadAsTheDatabaseDoes) {
  const std::string outlook =
      "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
      "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
      "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
      "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  icalcomponent* made = zoneComponent("Europe/Berlin", 1980);
  ASSERT_TRUE(made);
  icalproperty_set_tzid(icalcomponent_get_first_property(made, ICAL_TZID_PROPERTY), "Made Berlin");
  char* madeText = icalcomponent_as_ical_string_r(made);
  const std::string fromZoneFiles = madeText;
  free(madeText);
  icalcomponent_free(made);

  struct Zone {
    const char* tzid;
    std::string vtimezone;
  };
  const Zone zones[] = {{"\"W. Europe Standard Time\"", outlook}, {"Made Berlin", fromZoneFiles}};
  const char* series[] = {
      "20250328T023000\r\nRRULE:FREQ=DAILY;COUNT=5",  // across the skipped hour
      "20251024T023000\r\nRRULE:FREQ=DAILY;COUNT=5",  // across the repeated one
      "20250115T120000\r\nRRULE:FREQ=MONTHLY;COUNT=12",
      "19900701T120000\r\nRRULE:FREQ=YEARLY;INTERVAL=15;COUNT=3",  // 1990, 2005, 2020
      "20251026T020000",
      "20251026T030000",
      "20250330T020000",
      "20250330T030000",
  };
  for (const Zone& zone : zones) {
    for (const char* start : series) {
      SCOPED_TRACE(std::string(zone.tzid) + " " + start);
      std::string lines = std::string(start) + "\r\nDURATION:PT1H\r\n";
      std::vector<std::string> described =
          startsOf(calendar("DTSTART;TZID=" + std::string(zone.tzid) + ":" + lines, zone.vtimezone),
                   "1990-01-01T00:00:00Z", "2041-01-01T00:00:00Z");
      EXPECT_EQ(described, startsOf(calendar("DTSTART;TZID=Europe/Berlin:" + lines),
                                    "1990-01-01T00:00:00Z", "2041-01-01T00:00:00Z"));
      EXPECT_FALSE(described.empty());
    }
  }
}

// Zones that change their clocks every day: each read works out the changes next to the times
// it asks about. The DAYLIGHT changes of "Alternating" fall on the even days since 1970 at
// midnight (+01:00 to +02:00), its STANDARD changes on the odd ones (back to +01:00); 10 January
// 2025 is an even day. The rules below daily of "Minutely" count only their first change: to
// +01:00 at 00:01 of +02:00 (22:01 UTC on 31 December 1969), then to +02:00 at midnight of
// +01:00 (23:00 UTC), which it keeps.
TEST(IcalLimits, ZonesAreWorkedOutOnlyAroundTheTimesAskedFor) {
  const std::string alternating =
      "BEGIN:VTIMEZONE\r\nTZID:Alternating\r\n"
      "BEGIN:STANDARD\r\nDTSTART:19700102T000000\r\nRRULE:FREQ=DAILY;INTERVAL=2\r\n"
      "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
      "BEGIN:DAYLIGHT\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=DAILY;INTERVAL=2\r\n"
      "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
  const std::string series = ":20250110T090000\r\nRRULE:FREQ=DAILY;COUNT=3\r\n";
  EXPECT_EQ(startsOf(calendar("DTSTART;TZID=Alternating" + series, alternating),
                     "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"),
            (std::vector<std::string>{"2025-01-10T07:00:00Z", "2025-01-11T08:00:00Z",
                                      "2025-01-12T07:00:00Z"}));
  EXPECT_EQ(startsOf(calendar("DTSTART;TZID=Minutely" + series, minutelyZone()),
                     "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"),
            (std::vector<std::string>{"2025-01-10T07:00:00Z", "2025-01-11T07:00:00Z",
                                      "2025-01-12T07:00:00Z"}));
}

// libical is handed the text in pieces of at most 79 bytes, each ending at the latest with its
// line; a line of any length, its line end falling anywhere, reads back whole.
TEST(IcalLimits, LongLinesReadBackWhole) {
  for (std::size_t length : {1u, 70u, 71u, 72u, 78u, 79u, 80u, 158u, 159u, 1u << 20}) {
    for (const char* lineEnd : {"\r\n", "\n"}) {
      SCOPED_TRACE(std::to_string(length) + (lineEnd[0] == '\r' ? " CRLF" : " LF"));
      std::string title(length, 'a');
      title.back() = 'z';
      std::string text =
          "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20250110T090000Z\nSUMMARY:" + title + lineEnd +
          "LOCATION:x" + lineEnd + "END:VEVENT\nEND:VCALENDAR\n";
      std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
      ASSERT_TRUE(file);
      Event event = file->event(Event{});
      EXPECT_EQ(event.title, title);
      EXPECT_EQ(event.location, "x");
    }
  }
}

// libical takes text as a C string: what follows a NUL is not read, by the budgets either.
TEST(IcalLimits, TextAfterANulIsNotRead) {
  std::string text = calendar("DTSTART:20250110T090000Z\r\n");
  EXPECT_TRUE(withinLimits(text + '\0' + nested(100'000)));
  EXPECT_TRUE(CalendarObject::parse(text + '\0' + nested(100'000), berlin()));
  EXPECT_FALSE(CalendarObject::parse(text.substr(0, 60) + '\0' + text.substr(60), berlin()));
}

}  // namespace
}  // namespace tavori::linux_platform
