// Occurrences of events as iCalendar files describe them. Each row is one event (the lines of
// its VEVENT, and of any VEVENT that overrides one occurrence) read in a window, with the starts
// of the occurrences expected, in UTC. The system's zone is Europe/Berlin throughout.
#include "native/linux/ical/ical_recurrence.h"
#include "native/linux/ical/ical_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

using testing::at;
using testing::berlin;

// Takes finished VEVENT blocks, so a row can join a series and its overrides with + and wrap them
// once. The blocks are inserted as they are and must end with a line break, or END:VCALENDAR would
// become part of the last line.
std::string calendar(std::string_view events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + std::string(events) +
         "END:VCALENDAR\r\n";
}

// Gives every block the same UID, which is what ties an override with a RECURRENCE-ID to the
// series beside it in the same calendar. `lines` has to end with CRLF because END:VEVENT follows
// directly. An empty `lines` yields an event without DTSTART, which these tests do not count as
// usable.
std::string vevent(std::string_view lines) {
  return "BEGIN:VEVENT\r\nUID:row\r\nDTSTAMP:20250101T000000Z\r\n" + std::string(lines) +
         "END:VEVENT\r\n";
}

// Reads `text` and asks for the occurrences in the window, in the order the reader reports them.
// Order is part of what the tests compare: an RDATE on 3 January has to come between rule dates on
// 1 and 8 January, although the file lists it after the rule. The empty prototype leaves in each
// result just what the file itself supplies.
std::vector<Event> occurrences(const std::string& text, std::string_view start,
                               std::string_view end) {
  std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
  // An ASSERT would not compile here, since it returns without a value and this function returns a
  // vector. The failure is recorded with the offending text and the run goes on, so the check of
  // `file` below is needed before it is dereferenced.
  EXPECT_TRUE(file) << text;
  std::vector<Event> found;
  if (file) file->occurrences(at(start), at(end), Event{}, found);
  return found;
}

// Turns the starts into UTC text, so that a failed comparison prints readable times. Neither sorts
// nor removes duplicates: the Apia row expects 2011-12-30T20:00:00Z twice, once for the skipped
// day and once for the day after it.
std::vector<std::string> starts(const std::vector<Event>& events) {
  std::vector<std::string> found;
  for (const Event& event : events) found.push_back(formatInternetDateTime(event.startDate));
  return found;
}

/// The instants a query asks between, in UTC.
struct Window {
  // Counts as inside. An occurrence that began earlier belongs to the window if it ends after this
  // instant; one that ends exactly on it does not, unless it has no length and so starts there as
  // well.
  const char* start;
  // Lies outside: an occurrence that starts exactly here is not found. In the row about
  // straddling, the window ends at 23:00 on 4 January, and the occurrence that starts at that very
  // moment is missing from the expected list.
  const char* end;
};

// One case of the table. The text is a whole calendar, not just the lines of an event, because
// several rows need more than one VEVENT.
struct Row {
  const char* intent;
  std::string text;
  Window window;
  // Compared as a whole list, so an extra, missing, repeated or misplaced occurrence fails the
  // row. An empty list is a real expectation: the file reads, but nothing falls into the window.
  std::vector<std::string> expected;
};

// The expected times follow from Berlin being one hour ahead of UTC in winter and two in summer.
// An all-day event starts at local midnight and therefore shows the evening before: 29 February
// 2024 becomes 2024-02-28T23:00:00Z, and 9 April 2020 becomes 2020-04-08T22:00:00Z.
TEST(IcalRecurrence, OccurrencesInAWindow) {
  // Exclusions are matched by instant, and excluded dates still use up COUNT. In the EXDATE row,
  // COUNT=6 gives 1 to 6 January at 09:00 in Berlin. The 2nd goes by its local time, the 4th
  // because 08:00 UTC is 09:00 there, the 6th by its date. 20250105T090000Z is 10:00 in Berlin,
  // matches no occurrence and removes nothing, so the 1st, 3rd and 5th remain.
  const Row rows[] = {
      {.intent = "weekly on two weekdays",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250106T090000\r\n"
                               "DTEND;TZID=Europe/Berlin:20250106T100000\r\n"
                               "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=5\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"},
       .expected = {"2025-01-06T08:00:00Z", "2025-01-08T08:00:00Z", "2025-01-13T08:00:00Z",
                    "2025-01-15T08:00:00Z", "2025-01-20T08:00:00Z"}},
      {.intent = "a weekday named twice still gives each date once, and COUNT counts dates",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250106T090000\r\n"
                               "RRULE:FREQ=WEEKLY;BYDAY=MO,MO,WE;COUNT=4\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"},
       .expected = {"2025-01-06T08:00:00Z", "2025-01-08T08:00:00Z", "2025-01-13T08:00:00Z",
                    "2025-01-15T08:00:00Z"}},
      {.intent = "monthly on the 31st skips the shorter months",
       .text = calendar(vevent("DTSTART:20250131T100000Z\r\nRRULE:FREQ=MONTHLY;COUNT=4\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-12-31T00:00:00Z"},
       .expected = {"2025-01-31T10:00:00Z", "2025-03-31T10:00:00Z", "2025-05-31T10:00:00Z",
                    "2025-07-31T10:00:00Z"}},
      {.intent = "yearly on 29 February comes every four years",
       .text = calendar(vevent("DTSTART;VALUE=DATE:20240229\r\nRRULE:FREQ=YEARLY\r\n")),
       .window = {"2024-01-01T00:00:00Z", "2032-12-31T00:00:00Z"},
       .expected = {"2024-02-28T23:00:00Z", "2028-02-28T23:00:00Z", "2032-02-28T23:00:00Z"}},
      {.intent = "UNTIL in UTC includes an occurrence that starts on it",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250101T090000\r\n"
                               "RRULE:FREQ=DAILY;UNTIL=20250103T080000Z\r\n")),
       .window = {"2024-12-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2025-01-01T08:00:00Z", "2025-01-02T08:00:00Z", "2025-01-03T08:00:00Z"}},
      {.intent = "UNTIL as a date includes that whole day",
       .text =
           calendar(vevent("DTSTART;VALUE=DATE:20250101\r\nRRULE:FREQ=DAILY;UNTIL=20250103\r\n")),
       .window = {"2024-12-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2024-12-31T23:00:00Z", "2025-01-01T23:00:00Z", "2025-01-02T23:00:00Z"}},
      {.intent = "a start off the rule is still the first occurrence, and COUNT includes it",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250107T090000\r\n"
                               "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=3\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"},
       .expected = {"2025-01-07T08:00:00Z", "2025-01-13T08:00:00Z", "2025-01-20T08:00:00Z"}},
      {.intent = "EXDATE in the event's zone and in UTC, and a date EXDATE",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250101T090000\r\n"
                               "RRULE:FREQ=DAILY;COUNT=6\r\n"
                               "EXDATE;TZID=Europe/Berlin:20250102T090000\r\n"
                               "EXDATE:20250104T080000Z,20250105T090000Z\r\n"
                               "EXDATE;VALUE=DATE:20250106\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2025-01-01T08:00:00Z", "2025-01-03T08:00:00Z", "2025-01-05T08:00:00Z"}},
      {.intent = "an overridden occurrence moves, a cancelled one disappears",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250106T090000\r\n"
                               "DTEND;TZID=Europe/Berlin:20250106T100000\r\n"
                               "RRULE:FREQ=WEEKLY;COUNT=4\r\n") +
                        vevent("RECURRENCE-ID;TZID=Europe/Berlin:20250113T090000\r\n"
                               "DTSTART;TZID=Europe/Berlin:20250114T150000\r\n"
                               "DTEND;TZID=Europe/Berlin:20250114T160000\r\n") +
                        vevent("RECURRENCE-ID:20250120T080000Z\r\nSTATUS:CANCELLED\r\n"
                               "DTSTART;TZID=Europe/Berlin:20250120T090000\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2025-01-06T08:00:00Z", "2025-01-14T14:00:00Z", "2025-01-27T08:00:00Z"}},
      {.intent = "an occurrence moved into the window from outside it",
       .text = calendar(vevent("DTSTART:20250106T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n") +
                        vevent("RECURRENCE-ID:20250120T090000Z\r\nDTSTART:20250110T090000Z\r\n")),
       .window = {"2025-01-09T00:00:00Z", "2025-01-12T00:00:00Z"},
       .expected = {"2025-01-10T09:00:00Z"}},
      {.intent = "occurrences that straddle either edge of the window",
       .text = calendar(vevent("DTSTART:20250101T230000Z\r\nDTEND:20250102T010000Z\r\n"
                               "RRULE:FREQ=DAILY\r\n")),
       .window = {"2025-01-03T00:00:00Z", "2025-01-04T23:00:00Z"},
       .expected = {"2025-01-02T23:00:00Z", "2025-01-03T23:00:00Z"}},
      {.intent = "an event without length counts at the window's start but not at its end",
       .text = calendar(vevent("DTSTART:20250101T000000Z\r\nRRULE:FREQ=DAILY\r\n")),
       .window = {"2025-01-03T00:00:00Z", "2025-01-05T00:00:00Z"},
       .expected = {"2025-01-03T00:00:00Z", "2025-01-04T00:00:00Z"}},
      {.intent = "the same wall time on both sides of a change to summer time (UTC+1, then UTC+2)",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250324T093000\r\n"
                               "RRULE:FREQ=WEEKLY\r\n")),
       .window = {"2025-03-20T00:00:00Z", "2025-04-05T00:00:00Z"},
       .expected = {"2025-03-24T08:30:00Z", "2025-03-31T07:30:00Z"}},
      {.intent = "a time the change to summer time skips is read with the offset before it",
       .text = calendar(vevent("DTSTART;TZID=Europe/Berlin:20250329T023000\r\n"
                               "RRULE:FREQ=DAILY;COUNT=2\r\n")),
       .window = {"2025-03-20T00:00:00Z", "2025-04-05T00:00:00Z"},
       .expected = {"2025-03-29T01:30:00Z", "2025-03-30T01:30:00Z"}},
      {.intent = "Lord Howe moves its clocks by half an hour (UTC+10:30, then UTC+11 in summer)",
       .text = calendar(vevent("DTSTART;TZID=Australia/Lord_Howe:20241001T090000\r\n"
                               "RRULE:FREQ=WEEKLY;COUNT=2\r\n")),
       .window = {"2024-09-01T00:00:00Z", "2024-11-01T00:00:00Z"},
       .expected = {"2024-09-30T22:30:00Z", "2024-10-07T22:00:00Z"}},
      {.intent =
           "Apia skipped 30 December 2011 (UTC-10, then UTC+14): its 10:00 is read at UTC-10, the "
           "same instant as the next day's",
       .text = calendar(vevent("DTSTART;TZID=Pacific/Apia:20111228T100000\r\n"
                               "RRULE:FREQ=DAILY;COUNT=5\r\n")),
       .window = {"2011-12-01T00:00:00Z", "2012-01-31T00:00:00Z"},
       .expected = {"2011-12-28T20:00:00Z", "2011-12-29T20:00:00Z", "2011-12-30T20:00:00Z",
                    "2011-12-30T20:00:00Z", "2011-12-31T20:00:00Z"}},
      {.intent = "a floating event is read in the system's zone",
       .text = calendar(vevent("DTSTART:20250701T093000\r\nDTEND:20250701T103000\r\n")),
       .window = {"2025-07-01T00:00:00Z", "2025-07-02T00:00:00Z"},
       .expected = {"2025-07-01T07:30:00Z"}},
      {.intent = "a zone behind a vendor prefix is the database's zone",
       .text =
           calendar(vevent("DTSTART;TZID=/freeassociation.sourceforge.net/Tzfile/Asia/Kathmandu:"
                           "20250101T120000\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"},
       .expected = {"2025-01-01T06:15:00Z"}},
      {.intent = "another vendor's prefix",
       .text = calendar(
           vevent("DTSTART;TZID=/mozilla.org/20050126_1/America/New_York:20250101T120000\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"},
       .expected = {"2025-01-01T17:00:00Z"}},
      {.intent = "extra dates from RDATE",
       .text = calendar(vevent("DTSTART:20250101T090000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n"
                               "RDATE:20250103T120000Z\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2025-01-01T09:00:00Z", "2025-01-03T12:00:00Z", "2025-01-08T09:00:00Z"}},
      {.intent = "a rule no date satisfies (31 April) leaves the first occurrence",
       .text = calendar(
           vevent("DTSTART:20250131T090000Z\r\nRRULE:FREQ=MONTHLY;BYMONTH=4;BYMONTHDAY=31\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-12-31T00:00:00Z"},
       .expected = {"2025-01-31T09:00:00Z"}},
      {.intent = "frequencies below daily are not expanded",
       .text = calendar(
           vevent("DTSTART:20250101T090000Z\r\nRRULE:FREQ=MINUTELY;BYMONTH=4;BYMONTHDAY=31\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-12-31T00:00:00Z"},
       .expected = {"2025-01-01T09:00:00Z"}},
      {.intent = "a rule libical cannot parse leaves the event",
       .text = calendar(vevent("DTSTART:20250101T090000Z\r\nRRULE:FREQ=SOMETIMES\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-12-31T00:00:00Z"},
       .expected = {"2025-01-01T09:00:00Z"}},
      {.intent =
           "an all-day series overridden with date-times, as some programs write it (midnight in "
           "New York, in UTC): the day as written is replaced",
       .text = calendar(vevent("DTSTART;VALUE=DATE:20200409\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n") +
                        vevent("RECURRENCE-ID;TZID=America/New_York:20200416T000000\r\n"
                               "DTSTART;VALUE=DATE:20200417\r\n") +
                        vevent("RECURRENCE-ID:20200423T000000Z\r\nSTATUS:CANCELLED\r\n")),
       .window = {"2020-04-01T00:00:00Z", "2020-05-01T00:00:00Z"},
       .expected = {"2020-04-08T22:00:00Z", "2020-04-16T22:00:00Z", "2020-04-29T22:00:00Z"}},
      {.intent = "an all-day override without a start of its own keeps its day",
       .text =
           calendar(vevent("DTSTART;VALUE=DATE:20200409\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\n") +
                    vevent("RECURRENCE-ID;TZID=Asia/Tokyo:20200416T000000\r\nSUMMARY:moved\r\n")),
       .window = {"2020-04-01T00:00:00Z", "2020-05-01T00:00:00Z"},
       .expected = {"2020-04-08T22:00:00Z", "2020-04-15T22:00:00Z"}},
      {.intent = "overridden occurrences without their series are each an occurrence; a cancelled "
                 "one is not",
       .text =
           calendar(vevent("RECURRENCE-ID;VALUE=DATE:20250310\r\nDTSTART;VALUE=DATE:20250310\r\n") +
                    vevent("RECURRENCE-ID;VALUE=DATE:20240310\r\nDTSTART;VALUE=DATE:20240310\r\n") +
                    vevent("RECURRENCE-ID;VALUE=DATE:20260310\r\nDTSTART;VALUE=DATE:20260310\r\n"
                           "STATUS:CANCELLED\r\n") +
                    vevent("RECURRENCE-ID:20250601T090000Z\r\nDTSTART:20250602T090000Z\r\n")),
       .window = {"2024-01-01T00:00:00Z", "2026-12-31T00:00:00Z"},
       .expected = {"2024-03-09T23:00:00Z", "2025-03-09T23:00:00Z", "2025-06-02T09:00:00Z"}},
      {.intent =
           "overridden occurrences without their series, the first of them repeating: it stands in "
           "for the series, the others override its occurrences",
       .text = calendar(vevent("RECURRENCE-ID:20250106T090000Z\r\nDTSTART:20250106T090000Z\r\n"
                               "RRULE:FREQ=WEEKLY;COUNT=3\r\n") +
                        vevent("RECURRENCE-ID:20250113T090000Z\r\nDTSTART:20250114T090000Z\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {"2025-01-06T09:00:00Z", "2025-01-14T09:00:00Z", "2025-01-20T09:00:00Z"}},
      {.intent = "a series that ended before the window",
       .text = calendar(
           vevent("DTSTART:20200101T090000Z\r\nRRULE:FREQ=WEEKLY;UNTIL=20201231T000000Z\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-12-31T00:00:00Z"},
       .expected = {}},
  };
  // Overrides have to be considered even when the date they replace lies outside the window. In
  // the row that moves one in, the rule gives 6, 13 and 20 January, none of them between the 9th
  // and the 12th; the single result comes from the 20th having been moved to the 10th.
  for (const Row& row : rows) {
    // Adds the row's intent to any failure reported in this pass, including one from inside
    // occurrences(), where the row is not known.
    SCOPED_TRACE(row.intent);
    // A mismatch does not end the loop, so one run shows every row that fails. A start off the
    // rule shows what is compared: 7 January 2025 is a Tuesday and the rule asks for Mondays, yet
    // COUNT=3 gives the 7th, the 13th and the 20th, not three Mondays.
    EXPECT_EQ(starts(occurrences(row.text, row.window.start, row.window.end)), row.expected);
  }
}

/// When an occurrence starts and ends, in UTC.
struct Span {
  // Both are text in UTC, in the form formatInternetDateTime writes. The struct has to stay an
  // aggregate, because the rows and the push_back below fill it from two strings in braces.
  std::string start, end;
  // Comparing two vectors of spans with EXPECT_EQ needs this; it compares start and end as text.
  bool operator==(const Span&) const = default;
  // GoogleTest finds this function through the argument's type and uses it to print a span in a
  // failure message. Without it, the message would show the raw bytes of the object.
  friend void PrintTo(const Span& span, std::ostream* out) {
    *out << span.start << "/" << span.end;
  }
};

// Each occurrence with its start and its end: rows where the length is the point.
TEST(IcalRecurrence, OccurrencesLastTheirOwnLength) {
  // Like Row, but with the end of each occurrence too. A wrong length would pass unnoticed in the
  // other table as long as the occurrence still touched the window.
  struct SpanRow {
    const char* intent;
    std::string text;
    Window window;
    // A span with equal start and end stands for an occurrence without length, as for the period
    // from 12:00 back to 11:00.
    std::vector<Span> expected;
  };
  // Ends are capped at 9999-12-31T23:59:59Z after conversion to UTC: 22:00 in New York on the last
  // day of 9999 would be 03:00 UTC in the year 10000. Long durations meet the same cap. 4,000,000
  // days and 99,999,999 hours come to over 22,000 years, and the weeks in the other rows, turned
  // into seconds, would not fit into 64 bits, so the length must be limited before it is added to
  // a start.
  const SpanRow rows[] = {
      {.intent = "an RDATE period lasts as long as its period, given by its end or by a duration",
       .text = calendar(
           vevent("DTSTART:20250101T090000Z\r\nDTEND:20250101T100000Z\r\n"
                  "RRULE:FREQ=WEEKLY;COUNT=2\r\n"
                  "RDATE;VALUE=PERIOD:20250103T120000Z/20250103T150000Z,"
                  "20250104T120000Z/PT30M\r\n"
                  "RDATE;VALUE=PERIOD;TZID=Europe/Berlin:20250105T100000/20250106T100000\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {{"2025-01-01T09:00:00Z", "2025-01-01T10:00:00Z"},
                    {"2025-01-03T12:00:00Z", "2025-01-03T15:00:00Z"},
                    {"2025-01-04T12:00:00Z", "2025-01-04T12:30:00Z"},
                    {"2025-01-05T09:00:00Z", "2025-01-06T09:00:00Z"},
                    {"2025-01-08T09:00:00Z", "2025-01-08T10:00:00Z"}}},
      {.intent =
           "a period that ends before it starts has no length; a plain RDATE keeps the series'",
       .text = calendar(vevent("DTSTART:20250101T090000Z\r\nDURATION:PT1H\r\n"
                               "RDATE;VALUE=PERIOD:20250103T120000Z/20250103T110000Z\r\n"
                               "RDATE:20250104T120000Z\r\n")),
       .window = {"2025-01-02T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {{"2025-01-03T12:00:00Z", "2025-01-03T12:00:00Z"},
                    {"2025-01-04T12:00:00Z", "2025-01-04T13:00:00Z"}}},
      {.intent = "a duration past the last day a record can hold ends on that day",
       .text = calendar(vevent("DTSTART:20250101T090000Z\r\nDURATION:P999999999999999999W\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"},
       .expected = {{"2025-01-01T09:00:00Z", "9999-12-31T23:59:59Z"}}},
      {.intent = "... and so reaches every later window",
       .text = calendar(vevent("DTSTART:20250101T090000Z\r\nDURATION:P999999999999999999W\r\n")),
       .window = {"2040-01-01T00:00:00Z", "2040-02-01T00:00:00Z"},
       .expected = {{"2025-01-01T09:00:00Z", "9999-12-31T23:59:59Z"}}},
      {.intent = "the same for a series, whose every occurrence reaches the window",
       .text = calendar(vevent("DTSTART;TZID=America/New_York:20250101T090000\r\n"
                               "DURATION:P4000000DT99999999H\r\nRRULE:FREQ=YEARLY;COUNT=2\r\n")),
       .window = {"2040-01-01T00:00:00Z", "2040-02-01T00:00:00Z"},
       .expected = {{"2025-01-01T14:00:00Z", "9999-12-31T23:59:59Z"},
                    {"2026-01-01T14:00:00Z", "9999-12-31T23:59:59Z"}}},
      {.intent = "an end in the last hours of 9999, past them in UTC",
       .text = calendar(vevent("DTSTART;TZID=America/New_York:99991231T100000\r\n"
                               "DTEND;TZID=America/New_York:99991231T220000\r\n")),
       .window = {"9999-12-31T00:00:00Z", "9999-12-31T23:59:59Z"},
       .expected = {{"9999-12-31T15:00:00Z", "9999-12-31T23:59:59Z"}}},
      {.intent = "a start before the year 0 is left out, though its end reaches the window",
       .text = calendar(vevent("DTSTART;TZID=America/New_York:-0250131T110000\r\n"
                               "DTEND:20250131T170000Z\r\n")),
       .window = {"2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z"},
       .expected = {}},
  };
  // The row with the reversed period begins its window on 2 January, after the series' own
  // occurrence on the 1st has ended at 10:00. What remains are the two RDATEs: one with its own
  // length of zero, one with the hour taken from DURATION.
  for (const SpanRow& row : rows) {
    SCOPED_TRACE(row.intent);
    std::vector<Span> found;
    // The vector returned here lives until the loop ends, since the loop binds it directly.
    // Calling a member on the temporary and looping over a reference it returned would not keep it
    // alive.
    for (const Event& event : occurrences(row.text, row.window.start, row.window.end))
      found.push_back(
          {formatInternetDateTime(event.startDate), formatInternetDateTime(event.endDate)});
    // The whole list is compared, so the order of the periods among the rule's dates counts as
    // well: those of 3, 4 and 5 January come before the rule's second date on the 8th.
    EXPECT_EQ(found, row.expected);
  }
}

// Without COUNT the iterator jumps to the window instead of walking the series from its start;
// the jump must not change which occurrences are found.
TEST(IcalRecurrence, JumpingToTheWindowFindsWhatWalkingFinds) {
  // None of these rules has a COUNT, since a counted rule has to be followed from its start. The
  // intervals matter because a jump must keep their phase: every five days from 29 February 2000,
  // the dates around the new year are 29 December 2027 and 3 January 2028, not 1 January. The last
  // rule ends on 1 March 2028, inside the window asked for, so a jump must respect UNTIL too.
  const char* rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=5",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=3",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;INTERVAL=2",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYDAY=-1FR",
      "FREQ=MONTHLY;INTERVAL=3;BYDAY=2TU",
      "FREQ=YEARLY",
      "FREQ=YEARLY;INTERVAL=4",
      "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=WEEKLY;UNTIL=20280301T000000Z",
  };
  // Both events run past a midnight, so an occurrence that starts in 2027 can reach into the
  // window. The timed one of 31 December lasts from 22:30 to 00:30 UTC and belongs to it, and so
  // does the two-day one starting that day. A jump straight to the first date on or after the
  // window's start would lose them.
  const char* firstStarts[] = {
      "DTSTART;TZID=Europe/Berlin:20000229T233000\r\n"
      "DTEND;TZID=Europe/Berlin:20000301T013000\r\n",
      "DTSTART;VALUE=DATE:20000131\r\nDTEND;VALUE=DATE:20000202\r\n"};
  for (const char* firstStart : firstStarts) {
    for (const char* rule : rules) {
      SCOPED_TRACE(std::string(rule) + " from " + firstStart);
      std::string text = calendar(vevent(std::string(firstStart) + "RRULE:" + rule + "\r\n"));
      // This window opens before either series begins, so the search starts at the first
      // occurrence. It closes at the same instant as the short window below, which leaves the
      // beginning as the one difference.
      std::vector<Event> walked = occurrences(text, "1999-01-01T00:00:00Z", "2028-12-31T00:00:00Z");
      // Applies the window's own rule to the long list: what has ended by its start, or exactly on
      // it, does not count. This holds because both events have a length. An event without one,
      // starting exactly at the edge, would be removed here although the short window finds it.
      std::erase_if(walked,
                    [](const Event& event) { return event.endDate <= at("2028-01-01T00:00:00Z"); });
      EXPECT_EQ(starts(occurrences(text, "2028-01-01T00:00:00Z", "2028-12-31T00:00:00Z")),
                starts(walked));
      // Two empty lists would agree as well. This makes sure that each pair of rule and start
      // really has occurrences in 2028, a leap year, so that the rule for 29 February has one.
      EXPECT_FALSE(walked.empty());
    }
  }
}

// Plain daily and weekly rules are counted without libical's iterator; both must agree.
TEST(IcalRecurrence, PlainRulesAreCountedAsLibicalIteratesThem) {
  // Besides the plain forms, the list has weekdays out of order and named twice, and one pair that
  // differs just in WKST. With an interval of two weeks, the first day of the week decides whether
  // a Sunday belongs with the Monday before or after it, so the two rules give different dates.
  const char* rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=5",
      "FREQ=DAILY;COUNT=10",
      "FREQ=DAILY;UNTIL=20260301T000000Z",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=3",
      "FREQ=WEEKLY;COUNT=7",
      "FREQ=WEEKLY;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;BYDAY=FR,MO",
      "FREQ=WEEKLY;BYDAY=SU,SA",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU",
      "FREQ=WEEKLY;INTERVAL=4;BYDAY=TU,TH,SA;WKST=WE;COUNT=20",
      "FREQ=WEEKLY;BYDAY=MO,MO,TU;COUNT=9",
  };
  // Starts need not fit the rule: 8 January is a Wednesday, while some rules name just Friday and
  // Monday or the weekend. The Sunday lies at the end of a week that starts on Monday and at the
  // beginning of one that starts on Sunday.
  const LocalTime firstStarts[] = {
      LocalTime{date::local_days{date::year{2025} / 1 / 8}} + std::chrono::hours{9},  // a Wednesday
      LocalTime{date::local_days{date::year{2025} / 1 / 5}} + std::chrono::hours{23},  // a Sunday
      LocalTime{date::local_days{date::year{2024} / 2 / 29}},                          // all day
  };
  // Each series below receives a pointer to this clock, so it has to outlive them.
  WallClock clock = WallClock::floating(berlin());
  for (LocalTime firstStart : firstStarts) {
    for (const char* text : rules) {
      SCOPED_TRACE(std::string(text) + " from " + date::format("%F %T", firstStart));
      icalrecurrencetype rule = icalrecurrencetype_from_string(text);
      // Nothing marks a start as all-day except its being midnight: 09:00 rounded down to the day
      // differs from itself, 00:00 does not. A timed series that starts at midnight therefore
      // cannot be expressed in this list.
      bool allDay = firstStart == floor<date::days>(firstStart);
      RuleSeries series{firstStart, allDay, &clock};
      // The second pass begins 400 days into the series, for example on 12 February 2026 for the
      // start on 8 January 2025. There the plain count has to arrive in the right week of an
      // interval, and with the right part of COUNT already used up.
      for (LocalTime from : {firstStart, firstStart + date::days{400}}) {
        std::vector<LocalTime> counted, iterated;
        // Shared by both expansions, so the check below covers the work of the two together.
        WorkBudget budget;
        expandRule(rule, series, from, at("2027-01-01T00:00:00Z"), counted, budget,
                   RuleEngine::fastest);
        expandRule(rule, series, from, at("2027-01-01T00:00:00Z"), iterated, budget,
                   RuleEngine::libical);
        // The comparison means something only if both lists are complete, not cut short by a
        // budget that ran out.
        EXPECT_FALSE(budget.exhausted());
        // Either may begin a little before `from`: those dates are of no interest.
        std::erase_if(counted, [&](LocalTime date) { return date < from; });
        std::erase_if(iterated, [&](LocalTime date) { return date < from; });
        EXPECT_EQ(counted, iterated);
        // From the series' start there must be something to compare. From 400 days later an empty
        // result can be right: FREQ=DAILY;COUNT=10 is long over by then.
        EXPECT_TRUE(from != firstStart || !counted.empty());
      }
    }
  }
}

// The times of a day (BYHOUR, BYMINUTE, BYSECOND) are added to the days libical finds rather
// than left to libical, which checks every second against the rule: the dates must be libical's
// own, in its order, COUNT and UNTIL included, and so must the occurrences.
TEST(IcalRecurrence, TimesOfADayAreAddedAsLibicalAddsThem) {
  // Times are often listed out of order or partly fall before the series' start on its first day,
  // since both affect which date comes next and how COUNT runs. BYSETPOS is included because it
  // picks from the whole set of a month: with two days and two hours there are four candidates,
  // and -1 leaves the last.
  const char* rules[] = {
      "FREQ=DAILY;BYHOUR=9,17",
      "FREQ=DAILY;BYHOUR=17,9;BYMINUTE=30,0",
      "FREQ=DAILY;BYMINUTE=0,15,30,45;COUNT=30",
      "FREQ=DAILY;BYSECOND=10,5;UNTIL=20250301T120000",
      "FREQ=DAILY;INTERVAL=3;BYHOUR=1,2;BYMINUTE=5",
      "FREQ=WEEKLY;BYDAY=MO,FR;BYHOUR=8,12",
      "FREQ=WEEKLY;BYDAY=SU;BYHOUR=23,0;WKST=SU;COUNT=9",
      "FREQ=MONTHLY;BYMONTHDAY=1,15;BYHOUR=6,18;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=-1FR;BYHOUR=10,11;BYMINUTE=5;UNTIL=20260101T000000Z",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=1,2",
      "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO;BYHOUR=3,4",
      "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=0,12;BYMINUTE=0,30;COUNT=20",
      "FREQ=DAILY;BYMONTH=2,3;BYDAY=MO;BYHOUR=23,22;BYMINUTE=1,0;BYSECOND=59,0",
      // A leap second rolls into the next minute, which stays for the rest of its list.
      "FREQ=DAILY;BYHOUR=9;BYMINUTE=0,1;BYSECOND=0,60,30",
      "FREQ=DAILY;BYHOUR=9,8;BYMINUTE=59,10;BYSECOND=60,5",
      "FREQ=WEEKLY;BYDAY=TU;BYHOUR=12;BYMINUTE=0,59;BYSECOND=60;COUNT=9",
      "FREQ=MONTHLY;BYMONTHDAY=-1;BYHOUR=0,22;BYMINUTE=59;BYSECOND=59,60",
      "FREQ=YEARLY;BYYEARDAY=-366,366;BYHOUR=22;BYMINUTE=0,59;BYSECOND=60,1",
      "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYHOUR=0,22;BYMINUTE=0,30;BYSECOND=0,60,31;COUNT=20",
  };
  // 86,370 seconds after midnight is 23:59:30, so on the first day most listed times have already
  // passed. The last start is treated as all-day although the rules name hours, and both ways of
  // iterating must deal with that alike.
  const LocalTime firstStarts[] = {
      LocalTime{date::local_days{date::year{2025} / 1 / 8}} + std::chrono::hours{9},
      LocalTime{date::local_days{date::year{2024} / 2 / 29}} + std::chrono::seconds{86'370},
      LocalTime{date::local_days{date::year{2024} / 2 / 29}},  // all day
  };
  WallClock clock = WallClock::floating(berlin());
  for (LocalTime firstStart : firstStarts) {
    const bool allDay = firstStart == floor<date::days>(firstStart);
    for (const char* text : rules) {
      SCOPED_TRACE(std::string(text) + " from " + date::format("%F %T", firstStart));
      icalrecurrencetype rule = icalrecurrencetype_from_string(text);
      // The two differ in the last argument alone. With false, the whole rule stays with libical,
      // which makes `whole` the reference; `split` takes the days from libical and adds the times
      // itself.
      RuleDates split(rule, firstStart, allDay), whole(rule, firstStart, allDay, false);
      ASSERT_TRUE(split);
      ASSERT_TRUE(whole);
      WorkBudget budget;
      std::vector<LocalTime> splitDates, wholeDates;
      // Rules without COUNT or UNTIL have no end, so the comparison stops after 3000 dates. With
      // two times a day, that covers 1500 matching days.
      for (int i = 0; i < 3000; ++i) {
        // Both are advanced in step but collected separately, so that a missing date shows up as a
        // difference between the lists.
        std::optional<LocalTime> a = split.next(budget), b = whole.next(budget);
        if (a) splitDates.push_back(*a);
        if (b) wholeDates.push_back(*b);
        // Stops when both are finished, not when the first is. If one ends early, the other goes
        // on adding dates and the lists differ; leaving at the first end could hide that.
        if (!a && !b) break;
      }
      EXPECT_FALSE(budget.exhausted());
      EXPECT_EQ(splitDates, wholeDates);
      EXPECT_FALSE(splitDates.empty());

      // What follows is for endless rules: a COUNT or an UNTIL ends the work on this rule here. A
      // null time means that the rule has no UNTIL.
      if (rule.count > 0 || !icaltime_is_null_time(rule.until)) continue;
      RuleSeries series{firstStart, allDay, &clock};
      // The iterators above run from the series' start. Expanding from 400 days later also checks
      // that the times are added correctly when the search begins in the middle of a series.
      for (LocalTime from : {firstStart, firstStart + date::days{400}}) {
        std::vector<LocalTime> added, iterated;
        // A fresh budget, since the iterations above have already drawn on the other one.
        WorkBudget expanding;
        expandRule(rule, series, from, at("2027-01-01T00:00:00Z"), added, expanding,
                   RuleEngine::fastest);
        expandRule(rule, series, from, at("2027-01-01T00:00:00Z"), iterated, expanding,
                   RuleEngine::libical);
        EXPECT_FALSE(expanding.exhausted());
        std::erase_if(added, [&](LocalTime date) { return date < from; });
        std::erase_if(iterated, [&](LocalTime date) { return date < from; });
        // Both lists may rightly be empty, so that is not checked here. A rule for 29 February has
        // no date between the later starting points and January 2027, because neither 2025 nor
        // 2026 is a leap year.
        EXPECT_EQ(added, iterated);
      }
    }
  }
}

// A leap second rolled past midnight falls on a day the rule did not choose, where libical
// loses its place among the days: it is left out, and so is every time after it in the lists.
TEST(IcalRecurrence, ALeapSecondRolledPastMidnightIsLeftOut) {
  // `starts` holds what the rule adds; the series' own start is the same in all cases and is put
  // in front before comparing.
  struct Case {
    const char* rule;
    std::vector<std::string> starts;
  };
  // In local time, the first rule gives 22:59:00, then 22:59:60, which becomes 23:00:00, then
  // 23:59:00. With the series' start these make four, the COUNT. In the second, 23:59:60 comes
  // first and becomes midnight of the next day, so it is dropped, and 23:59:10 is dropped with it
  // because it stands later in the list, although it lies within the day.
  const Case cases[] = {
      {.rule = "FREQ=DAILY;COUNT=4;BYHOUR=22,23;BYMINUTE=59;BYSECOND=0,60",
       .starts = {"2025-01-08T21:59:00Z", "2025-01-08T22:00:00Z", "2025-01-08T22:59:00Z"}},
      {.rule = "FREQ=DAILY;COUNT=3;BYHOUR=23;BYMINUTE=59;BYSECOND=60,10", .starts = {}},
      // One time of the day: libical takes the rule as it is (and skips every other day). COUNT
      // counts the series' start.
      {.rule = "FREQ=DAILY;COUNT=3;BYHOUR=23;BYMINUTE=59;BYSECOND=60",
       .starts = {"2025-01-08T23:00:00Z", "2025-01-10T23:00:00Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // DTSTART is midnight, but written with a time, so this is not an all-day event. It names no
    // zone and is read in Berlin: 00:00 on 8 January is 23:00 UTC on the 7th.
    std::string text = calendar(vevent(
        std::string("DTSTART:20250108T000000\r\nDURATION:PT1S\r\nRRULE:") + c.rule + "\r\n"));
    std::vector<std::string> expected{"2025-01-07T23:00:00Z"};  // the series' own start
    expected.insert(expected.end(), c.starts.begin(), c.starts.end());
    EXPECT_EQ(starts(occurrences(text, "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z")), expected);
  }
}

// Three sources meet in one occurrence: the prototype gives identifier and calendar, the VEVENT in
// force gives texts, times and alarms, and the series gives the recurrence rule, even to an
// occurrence that another VEVENT overrides.
TEST(IcalRecurrence, OccurrencesCarryTheirOwnTimesAndTheFieldsOfTheirVevent) {
  std::string text = calendar(
      vevent("DTSTART;TZID=Europe/Berlin:20250106T090000\r\n"
             "DTEND;TZID=Europe/Berlin:20250106T100000\r\n"
             "SUMMARY:Planning\r\nLOCATION:Room 1\r\n"
             "RRULE:FREQ=WEEKLY;COUNT=2\r\n"
             "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n") +
      vevent("RECURRENCE-ID;TZID=Europe/Berlin:20250113T090000\r\n"
             "DTSTART;TZID=Europe/Berlin:20250113T110000\r\n"
             "DTEND;TZID=Europe/Berlin:20250113T113000\r\nSUMMARY:Planning (short)\r\n"));
  // Carries what the file does not say about itself. Both occurrences must show these values
  // unchanged.
  Event prototype;
  prototype.eventIdentifier = "s/c/planning";
  prototype.calendar.title = "Work";
  std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
  ASSERT_TRUE(file);
  std::vector<Event> found;
  file->occurrences(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"), prototype, found);
  // Ends the test if the number is wrong, since the lines below index both elements.
  ASSERT_EQ(found.size(), 2u);

  EXPECT_EQ(found[0].eventIdentifier, "s/c/planning");
  EXPECT_EQ(found[0].calendar.title, "Work");
  EXPECT_EQ(found[0].title, "Planning");
  EXPECT_EQ(found[0].location, "Room 1");
  EXPECT_EQ(found[0].timeZone, "Europe/Berlin");
  EXPECT_EQ(found[0].endDate, at("2025-01-06T09:00:00Z"));
  // Alarm offsets are in seconds from the start, negative for before: -PT5M is -5 times 60.
  EXPECT_EQ(found[0].alarms, std::vector<Alarm>{{-300}});
  ASSERT_EQ(found[0].recurrenceRules.size(), 1u);
  EXPECT_EQ(found[0].recurrenceRules[0].end, RecurrenceEnd::withOccurrenceCount(2));

  EXPECT_EQ(found[1].eventIdentifier, "s/c/planning");
  EXPECT_EQ(found[1].title, "Planning (short)");
  // An override stands for itself and does not inherit missing fields. It has no LOCATION, so the
  // result has none, rather than the series' "Room 1".
  EXPECT_EQ(found[1].location, std::nullopt);
  EXPECT_EQ(found[1].startDate, at("2025-01-13T10:00:00Z"));
  EXPECT_EQ(found[1].endDate, at("2025-01-13T10:30:00Z"));
  // The same goes for alarms: the VALARM belongs to the series' VEVENT, and the override brings
  // none.
  EXPECT_TRUE(found[1].alarms.empty());
  // The exception to this: the override has no RRULE of its own, yet the occurrence still shows
  // that it is part of a repeating series.
  EXPECT_EQ(found[1].recurrenceRules, found[0].recurrenceRules);
}

// A text value is everything after the colon, blanks at either end included; libical trims them.
TEST(IcalEvent, TextsKeepTheBlanksAtTheirEnds) {
  struct TextRow {
    const char* intent;
    std::string lines;
    // The defaults let a row name just the texts it expects. An unset value means that the
    // property is absent, which is not the same as an empty text: "LOCATION:" with nothing after
    // it reads as "".
    std::optional<std::string> title = {}, location = {}, notes = {};
  };
  // Unfolding comes before anything is judged to be an end: a line break and the one blank after
  // it are removed. "Pool", "  party " and a line with a single blank thus join to "Pool party ",
  // with one blank left at the end. The value begins after the first colon outside quotes, so the
  // one in "cid:part1" does not start it.
  const TextRow rows[] = {
      {.intent = "blanks before and after",
       .lines = "SUMMARY: Pool party\r\nLOCATION:Garden  \r\nDESCRIPTION:\t Bring towels \t\r\n",
       .title = " Pool party",
       .location = "Garden  ",
       .notes = "\t Bring towels \t"},
      {.intent = "blanks only are a text of blanks, nothing at all an empty text",
       .lines = "SUMMARY:   \r\nLOCATION:\r\n",
       .title = "   ",
       .location = ""},
      {.intent = "escapes are read, and a blank after an escaped line break stays",
       .lines = "SUMMARY:\\, done\\n \r\nDESCRIPTION;LANGUAGE=en:Line\\nNext \r\n",
       .title = ", done\n ",
       .notes = "Line\nNext "},
      {.intent = "a folded line ends where its last part ends; the fold takes one blank",
       .lines = "SUMMARY:Pool\r\n  party \r\n \r\n",
       .title = "Pool party "},
      {.intent = "a parameter value in quotes may hold a colon",
       .lines = "DESCRIPTION;ALTREP=\"cid:part1\":  Agenda\r\n",
       .notes = "  Agenda"},
      {.intent = "an alarm's description is not the event's",
       .lines = "DESCRIPTION:Notes\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION: Reminder \r\n"
                "TRIGGER:-PT5M\r\nEND:VALARM\r\nSUMMARY:Swim \r\n",
       .title = "Swim ",
       .notes = "Notes"},
      {.intent = "a value that starts on a folded part keeps its tabs",
       .lines = "SUMMARY:\r\n \t\tPool party\r\nLOCATION:\r\n  Garden\r\n",
       .title = "\t\tPool party",
       .location = " Garden"},
      {.intent = "vertical tabs and form feeds at the ends are kept too",
       .lines = "DESCRIPTION:\vBring towels\f\r\n",
       .notes = "\vBring towels\f"},
      {.intent = "texts without blanks at their ends are as libical reads them",
       .lines = "SUMMARY:A\\;B\r\nLOCATION:Room 1\r\n",
       .title = "A;B",
       .location = "Room 1"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.intent);
    std::string text = calendar(vevent("DTSTART:20250101T090000Z\r\n" + row.lines));
    std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
    ASSERT_TRUE(file);
    // Reads the event itself instead of its occurrences, so no window is needed.
    Event event = file->event(Event{});
    // The fields are optional, so this tells a missing text from an empty one: a row without an
    // expected title fails if the event has any title, even "".
    EXPECT_EQ(event.title, row.title);
    EXPECT_EQ(event.location, row.location);
    EXPECT_EQ(event.notes, row.notes);
  }

  // An overriding VEVENT keeps its blanks too, and a text written back reads back the same.
  std::string text =
      calendar(vevent("DTSTART:20250101T090000Z\r\nSUMMARY: Swim\r\nRRULE:FREQ=DAILY;COUNT=2\r\n") +
               vevent("RECURRENCE-ID:20250102T090000Z\r\nDTSTART:20250102T100000Z\r\nSUMMARY:Swim "
                      "(late) \r\n"));
  std::optional<CalendarObject> file = CalendarObject::parse(text, berlin());
  ASSERT_TRUE(file);
  std::vector<Event> found;
  // The window holds both days of the series. The second occurrence, moved from 09:00 to 10:00,
  // comes from the other VEVENT, whose blank is at the end of its text rather than at the
  // beginning.
  file->occurrences(at("2025-01-01T00:00:00Z"), at("2025-01-03T00:00:00Z"), Event{}, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].title, " Swim");
  EXPECT_EQ(found[1].title, "Swim (late) ");
  Event changed = file->event(Event{});
  // Just the location changes. The title goes through the writing untouched, so its leading blank
  // shows that saving one field does not trim another.
  changed.location = " Lane 4 ";
  file->write(changed, at("2025-01-01T00:00:00Z"));
  // Reads the written text with a new object, so the result depends on what the file says and not
  // on anything the first object still holds.
  std::optional<CalendarObject> again = CalendarObject::parse(file->text(), berlin());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->event(Event{}).title, " Swim");
  EXPECT_EQ(again->event(Event{}).location, " Lane 4 ");
}

// Such a file gives no object at all, rather than one without occurrences. The cases are text that
// is no calendar or breaks off, a calendar without a VEVENT or with just a VTODO, an event without
// a start or with one on 30 February, and a VEVENT outside any VCALENDAR.
TEST(IcalRecurrence, FilesThatHoldNoUsableEvent) {
  const char* texts[] = {
      "",
      "not a calendar at all",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:cut off",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nDTSTART:20250101T000000Z\r\nEND:VTODO\r\nEND:"
      "VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nSUMMARY:no start\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20250230T000000Z\r\nEND:VEVENT\r\nEND:"
      "VCALENDAR\r\n",
      "BEGIN:VEVENT\r\nDTSTART:20250101T000000Z\r\nEND:VEVENT\r\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Checks the refusal alone, for the empty text too: parse must return without a value and must
    // not crash. The loop goes on after a failure, so all texts are tried.
    EXPECT_FALSE(CalendarObject::parse(text, berlin()));
  }
}

}  // namespace
}  // namespace tavori::linux_platform
