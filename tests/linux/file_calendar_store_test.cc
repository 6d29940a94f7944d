// The file-backed calendar store on real folders in a temporary root: files other programs
// wrote, round trips through libical, the layout it writes, and identifiers from outside.
#include "native/linux/vdir/file_calendar_store.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>

#include "native/linux/linux_platform.h"
#include "native/linux/vdir/file_calendar_identifier.h"
#include "unit/temp_folder.h"
#include "unit/test_files.h"
#include "unit/test_time.h"

namespace tavori {

// GoogleTest finds this printer through argument-dependent lookup, so it has to stay in the
// namespace of Event; outside it, a failed comparison would print raw bytes. Alarms and rules
// appear as counts, so two events that differ just in an alarm's offset print the same text.
void PrintTo(const Event& event, std::ostream* out) {
  // Quotes around a present value keep an empty title, printed as "", apart from a missing one,
  // printed as none. Several tests depend on that difference.
  auto text = [](const std::optional<std::string>& value) {
    return value ? '"' + *value + '"' : "none";
  };
  *out << "{id " << text(event.eventIdentifier) << ", calendar \"" << event.calendar.identifier
       << "\", title " << text(event.title) << ", " << formatInternetDateTime(event.startDate)
       << " to " << formatInternetDateTime(event.endDate) << (event.allDay ? " all day" : "")
       << ", zone " << text(event.timeZone) << ", location " << text(event.location) << ", notes "
       << text(event.notes) << ", " << event.alarms.size() << " alarms, "
       << event.recurrenceRules.size() << " rules}";
}

namespace linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::TemporaryFolder;
using testing::writeFile;

using testing::at;
using testing::berlin;

// GoogleTest builds a new fixture object for each test, so every test gets its own temporary
// folder and its own store, and nothing written by one test is visible to the next.
class FileCalendarStoreTest : public ::testing::Test {
 protected:
  // The root is a subfolder that is named here but not made, so a test starts with no store on
  // disk until copyFixtures, emptyCalendar or the test itself creates one. It also leaves room
  // beside the root for files that the store must not reach. Berlin serves as the system's zone,
  // which decides what all-day and floating times mean.
  FileCalendarStoreTest()
      : root_(folder_.path() / "calendars"), store_(root_, &berlin(), /*sweepOdds=*/1) {}

  // The recursive copy also creates the root. Its options do not allow overwriting, so a test that
  // copies a second time has to remove the root first; an existing file would make the copy throw.
  void copyFixtures() {
    fs::copy(fs::path(TAVORI_FIXTURES) / "calendars", root_, fs::copy_options::recursive);
  }

  /// An empty writable calendar "Inbox" in a local source.
  Calendar emptyCalendar() {
    // No metadata file is written for "mine", and an account without one counts as local and takes
    // changes.
    fs::create_directories(root_ / "mine" / "inbox");
    writeFile(root_ / "mine" / "inbox" / "displayname", "Inbox");
    // The calendar is fetched through the store and not built by hand, so its identifier and
    // source are exactly what the store itself reports and can be passed back to it.
    for (const Calendar& calendar : store_.calendars())
      if (calendar.title == "Inbox") return calendar;
    // ASSERT macros return without a value and cannot be used in a function that returns a
    // Calendar, so the failure is recorded and an empty calendar returned.
    ADD_FAILURE() << "no calendar";
    return {};
  }

  /// The text of the event's file, with folded lines joined.
  std::string fileOf(const Event& event) {
    // The identifier decodes to account, calendar and file name, which are also the path below the
    // root. This holds for identifiers of three names; a series inside a file of several has a
    // fourth, so the test for those reads its file by path. A missing file gives an empty text,
    // which makes the searches for expected lines fail visibly.
    std::optional<std::vector<std::string>> names = decodeIdentifier(*event.eventIdentifier, 3);
    std::string text =
        fileText(root_ / (*names)[0] / (*names)[1] / ((*names)[2] + ".ics")).value_or("");
    // iCalendar breaks long lines with a line end followed by a space, at a place that depends on
    // the length. Taking out those three characters lets the tests search for whole lines, such as
    // a long ORGANIZER, wherever the break fell.
    for (std::size_t fold; (fold = text.find("\r\n ")) != std::string::npos;) text.erase(fold, 3);
    return text;
  }

  // Members are initialised in this order and destroyed in reverse: the root's path is built from
  // the folder and the store from the root, so the three cannot be reordered.
  TemporaryFolder folder_;
  fs::path root_;
  FileCalendarStore store_;
};

// One expected occurrence. The title is optional so that a missing one (nullopt) differs from an
// empty one, and a missing zone stands for an all-day or floating event. Fields left out of a row
// take the defaults, so a plain timed event need not mention allDay.
struct Expected {
  const char* identifier;
  std::optional<std::string> title;
  const char* start;
  const char* end;
  bool allDay = false;
  std::optional<std::string> timeZone = {};
};

// The rows follow the order of the store, which goes by account, calendar and file and not by
// time: Ada's birthday on the 25th stands before the call on the 20th. Within one series the
// occurrences run by date. All-day rows begin at 23:00Z because that is midnight in Berlin in
// winter, so the Epiphany row covers 6 January.
TEST_F(FileCalendarStoreTest, ReadsTheFilesOtherProgramsWrite) {
  copyFixtures();
  // clang-format off
  const Expected expected[] = {
      {.identifier = "birthdays/contacts/ada",    .title = "Ada's birthday",   .start = "2025-01-24T23:00:00Z", .end = "2025-01-25T23:00:00Z", .allDay = true},
      {.identifier = "personal/home/call",        .title = "Call with Grace",  .start = "2025-01-20T17:00:00Z", .end = "2025-01-20T17:30:00Z", .timeZone = "UTC"},
      {.identifier = "personal/home/dentist",     .title = "Dentist",          .start = "2025-01-15T08:30:00Z", .end = "2025-01-15T09:15:00Z", .timeZone = "Europe/Berlin"},
      {.identifier = "personal/home/empty-title", .title = "",                 .start = "2025-01-23T12:00:00Z", .end = "2025-01-23T13:00:00Z", .timeZone = "UTC"},
      {.identifier = "personal/home/holiday",     .title = "Epiphany",         .start = "2025-01-05T23:00:00Z", .end = "2025-01-06T23:00:00Z", .allDay = true},
      {.identifier = "personal/home/untitled",    .title = std::nullopt,       .start = "2025-01-22T12:00:00Z", .end = "2025-01-22T12:45:00Z", .timeZone = "UTC"},
      {.identifier = "personal/home/yoga",        .title = "Yoga",             .start = "2025-01-18T07:00:00Z", .end = "2025-01-18T08:30:00Z"},
      {.identifier = "personal/home/yoga",        .title = "Yoga",             .start = "2025-01-25T07:00:00Z", .end = "2025-01-25T08:30:00Z"},
      // Its VTIMEZONE (UTC+9) decides; the Windows name stands for Tokyo, which agrees with it.
      {.identifier = "personal/work/review",      .title = "Design review",    .start = "2025-01-22T05:00:00Z", .end = "2025-01-22T06:00:00Z", .timeZone = "Asia/Tokyo"},
      {.identifier = "personal/work/standup",     .title = "Stand-up",         .start = "2025-01-01T08:30:00Z", .end = "2025-01-01T08:45:00Z", .timeZone = "Europe/Berlin"},
      {.identifier = "personal/work/standup",     .title = "Stand-up",         .start = "2025-01-08T08:30:00Z", .end = "2025-01-08T08:45:00Z", .timeZone = "Europe/Berlin"},
      {.identifier = "personal/work/standup",     .title = "Stand-up",         .start = "2025-01-13T08:30:00Z", .end = "2025-01-13T08:45:00Z", .timeZone = "Europe/Berlin"},
      {.identifier = "personal/work/standup",     .title = "Stand-up (moved)", .start = "2025-01-15T10:00:00Z", .end = "2025-01-15T10:15:00Z", .timeZone = "Europe/Berlin"},
      {.identifier = "team/shared/planning",      .title = "Planning",         .start = "2025-01-28T15:00:00Z", .end = "2025-01-28T16:00:00Z", .timeZone = "UTC"},
  };
  // clang-format on
  std::vector<Event> events = store_.events(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z"));
  // This has to be an ASSERT: the loop indexes both lists by the same number, and the checks after
  // it use fixed positions in the result.
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const Event& event = events[i];
    EXPECT_EQ(event.eventIdentifier, expected[i].identifier);
    EXPECT_EQ(event.title, expected[i].title);
    EXPECT_EQ(formatInternetDateTime(event.startDate), expected[i].start);
    EXPECT_EQ(formatInternetDateTime(event.endDate), expected[i].end);
    EXPECT_EQ(event.allDay, expected[i].allDay);
    EXPECT_EQ(event.timeZone, expected[i].timeZone);
  }
  // Position 2 is the dentist's row in the table above, so a fixture file that sorts before it
  // would shift this index.
  const Event& dentist = events[2];
  EXPECT_EQ(dentist.calendar.title, "Home");
  EXPECT_EQ(dentist.location, "Praxis Dr. Weiß, Hauptstraße 5");
  EXPECT_EQ(dentist.notes, "Bring the insurance card.\nAsk about the X-ray.");
  // Alarm offsets are seconds relative to the start, negative for before: -900 is a quarter of an
  // hour ahead of the appointment.
  EXPECT_EQ(dentist.alarms, std::vector<Alarm>{{-900}});
  EXPECT_EQ(events[0].recurrenceRules.at(0).frequency, RecurrenceFrequency::yearly);
  // Latin-1 bytes are not UTF-8: the reply must still be.
  EXPECT_EQ(events.back().location, "Caf\uFFFD M\uFFFDller");
}

// Checks how folders turn into sources and calendars. An identifier is the folder path below the
// root, as in "personal/home", while titles can differ from it: "home" is shown as "Home" and
// "team" as "Team Server".
TEST_F(FileCalendarStoreTest, SourcesCalendarsAndTheDefaultCalendar) {
  copyFixtures();
  std::vector<Source> sources = store_.sources();
  EXPECT_EQ(sources, (std::vector<Source>{{"birthdays", SourceType::birthdays, "Birthdays"},
                                          {"personal", SourceType::local, "personal"},
                                          {"team", SourceType::calDAV, "Team Server"}}));
  std::vector<Calendar> calendars = store_.calendars();
  EXPECT_EQ(calendars, (std::vector<Calendar>{
                           {.identifier = "birthdays/contacts",
                            .title = "Birthdays",
                            .allowsContentModifications = false,
                            .source = sources[0]},
                           {.identifier = "personal/home",
                            .title = "Home",
                            .allowsContentModifications = true,
                            .source = sources[1]},
                           {.identifier = "personal/work",
                            .title = "Work",
                            .allowsContentModifications = true,
                            .source = sources[1]},
                           {.identifier = "team/shared",
                            .title = "Shared",
                            .allowsContentModifications = true,
                            .source = sources[2]},
                       }));
  // The birthdays calendar comes first in the list but is closed to changes, so the second one is
  // the default.
  EXPECT_EQ(store_.defaultCalendarForNewEvents(), calendars[1]);
}

TEST_F(FileCalendarStoreTest, TheDefaultCalendarIsTheNamedOneElseTheFirstThatTakesChanges) {
  // Makes one calendar folder. With a type it also writes the account's metadata, such as
  // {"type":"caldav"}; with a null type the account has no metadata and is a local one. The
  // metadata belongs to the account, so two calendars of one account must be given the same type.
  auto calendar = [&](const char* source, const char* name, const char* type) {
    fs::create_directories(root_ / source / name);
    if (type)
      writeFile(root_ / source / ".source.json", std::string(R"({"type":")") + type + "\"}");
  };
  // The order of the names matters here. "a-feeds/news" sorts first but is a subscription, and
  // "b-server/archive" comes next but is marked read-only, so the first calendar that takes
  // changes is "b-server/work". "c-mine/home" takes changes too but sorts later, and can win just
  // by being named.
  calendar("a-feeds", "news", "subscribed");
  calendar("b-server", "archive", "caldav");
  // The marker works by being there: its content is empty.
  writeFile(root_ / "b-server" / "archive" / "read-only", "");
  calendar("b-server", "work", "caldav");
  calendar("c-mine", "home", nullptr);

  // A row without a file means that no default file exists. The first row ends its name with a
  // line feed, as a text editor would, and the name must still be recognised. The other rows name
  // something that cannot be used, and all of them must fall back to the same calendar as having
  // no file.
  struct Row {
    const char* intent;
    std::optional<std::string> file = {};  // what the default file says
    const char* expected;
  } rows[] = {
      {.intent = "named", .file = "c-mine/home\n", .expected = "c-mine/home"},
      {.intent = "absent: the first writable calendar in store order", .expected = "b-server/work"},
      {.intent = "naming a calendar that is gone",
       .file = "c-mine/gone",
       .expected = "b-server/work"},
      {.intent = "naming an account that is gone",
       .file = "z-old/home",
       .expected = "b-server/work"},
      {.intent = "naming no calendar at all", .file = "c-mine", .expected = "b-server/work"},
      {.intent = "naming a path outside the store",
       .file = "c-mine/../../elsewhere",
       .expected = "b-server/work"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // Clears what the row before wrote, so that the row without a default file really has none.
    // Removing a file that does not exist is no error here.
    fs::remove(root_ / "default");
    if (row.file) writeFile(root_ / "default", *row.file);
    std::optional<Calendar> found = store_.defaultCalendarForNewEvents();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identifier, row.expected);
    EXPECT_TRUE(found->allowsContentModifications);
  }

  // Nothing that takes changes: no default calendar.
  fs::remove(root_ / "default");
  // With these two accounts gone only the subscription is left, so there is nothing to fall back
  // to and the answer is no calendar, not a closed one.
  fs::remove_all(root_ / "b-server");
  fs::remove_all(root_ / "c-mine");
  EXPECT_EQ(store_.defaultCalendarForNewEvents(), std::nullopt);
}

// Account metadata can lie under two names, ".source.json" and the older "source.json". Each row
// sets up one combination, checks what the store reads from it, then saves a new calendar in the
// account and checks which of the two files is left with which content.
TEST_F(FileCalendarStoreTest, AccountMetadataIsHiddenAndTheOldNameMovesOnTheNextWrite) {
  const std::string server = R"({"type": "caldav", "title": "Server"})";
  const std::string feed = R"({"type": "subscribed", "title": "Feed"})";
  // It is static because the local struct below uses it as a default member value, and a local
  // class may not use automatic variables of the function around it.
  static const Source serverAccount{"acct", SourceType::calDAV, "Server"};
  // For all four optional texts, nullopt means that the file does not exist. So a row that leaves
  // out oldAfter demands that the old file is gone after the write, or never appeared.
  struct Row {
    const char* intent;
    std::optional<std::string> hidden = {}, old = {};
    Source expected = serverAccount;
    // The account folder after a new calendar was saved in it: ".source.json", "source.json".
    std::optional<std::string> hiddenAfter = {}, oldAfter = {};
  } rows[] = {
      {.intent = "the hidden name", .hidden = server, .hiddenAfter = server},
      {.intent = "the old name, moved on the write", .old = server, .hiddenAfter = server},
      {.intent = "both: the hidden one counts, neither is touched",
       .hidden = server,
       .old = feed,
       .hiddenAfter = server,
       .oldAfter = feed},
      {.intent = "neither: a local account titled by its folder",
       .expected = {"acct", SourceType::local, "acct"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // The whole root goes, not just the two metadata files, so that the calendar saved for the
    // previous row cannot count in this one.
    fs::remove_all(root_);
    fs::path account = root_ / "acct";
    fs::create_directories(account);
    if (row.hidden) writeFile(account / ".source.json", *row.hidden);
    if (row.old) writeFile(account / "source.json", *row.old);

    // The sources are read before anything is written, so metadata under the old name has to be
    // understood as it lies, before any move.
    std::vector<Source> sources = store_.sources();
    EXPECT_EQ(sources, std::vector<Source>{row.expected});
    Calendar product;
    product.title = "Tavori!";
    product.source = sources.at(0);
    ASSERT_TRUE(store_.saveCalendar(product));
    // fileText gives nullopt for a missing file, so one comparison covers both content and
    // absence. In the last row it shows that saving a calendar does not invent metadata for an
    // account that had none.
    EXPECT_EQ(fileText(account / ".source.json"), row.hiddenAfter);
    EXPECT_EQ(fileText(account / "source.json"), row.oldAfter);
    EXPECT_EQ(store_.sources(), std::vector<Source>{row.expected});
  }

  // An event saved into a calendar of an account that still has the old name moves it too.
  fs::remove(root_ / "acct" / ".source.json");
  writeFile(root_ / "acct" / "source.json", server);
  // This is the calendar "Tavori!" that the last row of the loop saved: the account was not
  // removed after it, so the list is not empty.
  Calendar inbox = store_.calendars().at(0);
  Event event;
  event.calendar = inbox;
  event.title = "Moves the metadata";
  event.startDate = at("2025-03-01T10:00:00Z");
  event.endDate = at("2025-03-01T11:00:00Z");
  ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
  EXPECT_EQ(fileText(root_ / "acct" / ".source.json"), server);
  // The content must have arrived under the hidden name and the old file must be gone. With both
  // left, the hidden one would count from then on and later edits to the old one would go
  // unnoticed.
  EXPECT_FALSE(fs::exists(root_ / "acct" / "source.json"));
}

// Before anything is written the store still offers one source, an implicit local account, so that
// a first calendar has somewhere to go. There is no folder behind it yet.
TEST_F(FileCalendarStoreTest, AStoreWithoutItsFolderIsEmptyAndOpeningItReadsNothing) {
  EXPECT_TRUE(store_.events(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")).empty());
  EXPECT_TRUE(store_.calendars().empty());
  EXPECT_EQ(store_.sources(), (std::vector<Source>{{"local", SourceType::local, "local"}}));
  EXPECT_EQ(store_.defaultCalendarForNewEvents(), std::nullopt);
  EXPECT_EQ(store_.eventWithIdentifier("personal/home/dentist"), std::nullopt);

  // The variable points the store's default place into the temporary folder, so anything that
  // opening it created would show up here and not among the user's own data. The store is opened
  // and closed without being used in between.
  fs::path data = folder_.path() / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  { std::unique_ptr<CalendarStore> opened = openVdirCalendarStore(); }
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(fs::exists(data));
  // The queries at the top of this test must not have created the root either: reading leaves the
  // disk as it was.
  EXPECT_FALSE(fs::exists(root_));
}

// A bare rule with just a frequency and an interval, where an interval of 3 with daily means every
// third day. Callers add days, months and an end as they need them.
RecurrenceRule rule(RecurrenceFrequency frequency, std::int64_t interval = 1) {
  RecurrenceRule made;
  made.frequency = frequency;
  made.interval = interval;
  return made;
}

// Each row is an event that must survive being written to a file and read back with nothing
// changed but its new identifier. The rows cover every way a time is stored (all-day, floating, in
// a zone, in UTC), different rules and ends, and missing as well as empty texts.
TEST_F(FileCalendarStoreTest, SavedEventsReadBackEqual) {
  Calendar inbox = emptyCalendar();
  // The event is floating and timed unless a row changes it, since neither a zone nor the all-day
  // flag is set.
  auto event = [&](std::string_view start, std::string_view end) {
    Event made;
    made.calendar = inbox;
    made.title = "Planning";
    made.startDate = at(start);
    made.endDate = at(end);
    return made;
  };
  std::vector<std::pair<const char*, Event>> rows;

  // In Berlin this runs from midnight on 15 January to midnight on 17 January. The end is
  // exclusive, so the event covers two days, the 15th and the 16th.
  Event allDay = event("2025-01-14T23:00:00Z", "2025-01-16T23:00:00Z");
  allDay.allDay = true;
  // The end of an all-day series is written as a bare date, which keeps no time of day. The end is
  // therefore given as the last second of its day in Berlin, the form in which it can come back
  // equal.
  RecurrenceRule yearlyUntil = rule(RecurrenceFrequency::yearly);
  yearlyUntil.daysOfTheMonth = {15};
  yearlyUntil.monthsOfTheYear = {1};
  yearlyUntil.end = RecurrenceEnd::withEndDate(at("2030-01-15T22:59:59Z"));  // 23:59:59 in Berlin
  allDay.recurrenceRules = {yearlyUntil};
  rows.emplace_back("all-day over two days, yearly until a day", allDay);

  Event floating = event("2025-01-15T08:30:00Z", "2025-01-15T09:30:00Z");
  // A line break, a comma, a semicolon and a backslash all have to be escaped in iCalendar text,
  // so this one string exercises each of them in both directions.
  floating.notes = "Line one\nLine two, with; punctuation\\";
  floating.alarms = {{-600}};
  RecurrenceRule weekdays = rule(RecurrenceFrequency::weekly, 2);
  // The number beside the weekday picks one within the month; 0 means every such weekday and -1,
  // used further down, the last one. The start, 15 January 2025, is a Wednesday and so fits the
  // rule.
  weekdays.daysOfTheWeek =
      std::vector<RecurrenceDayOfWeek>{{Weekday::monday, 0}, {Weekday::wednesday, 0}};
  // 21:59:59Z is 23:59:59 in Berlin, because the end falls in summer time (+02:00) although the
  // series starts in winter (+01:00). The offset has to be the one of the end's own date.
  weekdays.end = RecurrenceEnd::withEndDate(at("2025-06-30T21:59:59Z"));
  floating.recurrenceRules = {weekdays};
  rows.emplace_back("floating, every other week on two days until a day", floating);

  Event zoned = event("2025-01-15T08:30:00Z", "2025-01-15T09:15:00Z");
  zoned.timeZone = "Europe/Berlin";
  zoned.location = "Praxis Dr. Weiß";
  // The three offsets are 15 minutes before, exactly at, and 10 minutes after the start, so the
  // sign and the zero both have to survive.
  zoned.alarms = {{-900}, {0}, {600}};
  RecurrenceRule monthlyCount = rule(RecurrenceFrequency::monthly);
  monthlyCount.daysOfTheMonth = {15};
  monthlyCount.end = RecurrenceEnd::withOccurrenceCount(10);
  zoned.recurrenceRules = {monthlyCount};
  rows.emplace_back("zoned with alarms before, at and after the start, monthly ten times", zoned);

  // 23:30Z on 31 March is 08:30 on 1 April in Tokyo, so the stored day differs from the UTC day.
  // The rule's end, 14:59:59Z, is the last second of 31 December in Tokyo, not in the system's
  // zone.
  Event tokyo = event("2025-03-31T23:30:00Z", "2025-04-01T00:30:00Z");
  tokyo.timeZone = "Asia/Tokyo";
  RecurrenceRule weeklyUntil = rule(RecurrenceFrequency::weekly);
  weeklyUntil.end = RecurrenceEnd::withEndDate(at("2025-12-31T14:59:59Z"));
  tokyo.recurrenceRules = {weeklyUntil};
  rows.emplace_back("zoned far from the system's zone, weekly until a day", tokyo);

  Event utc = event("2025-02-01T10:00:00Z", "2025-02-01T10:30:00Z");
  utc.timeZone = "UTC";
  utc.recurrenceRules = {rule(RecurrenceFrequency::daily, 3)};
  rows.emplace_back("UTC, every third day without end", utc);

  // 31 January 2025 is itself the last Friday of its month, so the start is also the first date
  // that the rule gives.
  Event lastFriday = event("2025-01-31T16:00:00Z", "2025-01-31T17:00:00Z");
  lastFriday.timeZone = "America/New_York";
  RecurrenceRule monthlyWeekday = rule(RecurrenceFrequency::monthly);
  monthlyWeekday.daysOfTheWeek = std::vector<RecurrenceDayOfWeek>{{Weekday::friday, -1}};
  lastFriday.recurrenceRules = {monthlyWeekday};
  rows.emplace_back("monthly on the last Friday", lastFriday);

  // Start and end are equal. Such an event must keep its zero length and must still be found by
  // the window query below.
  Event bare = event("2025-01-15T08:30:00Z", "2025-01-15T08:30:00Z");
  bare.title = std::nullopt;
  rows.emplace_back("no title, no length", bare);

  // Counterpart of the row before: here the properties exist with no text, and they must not come
  // back as missing.
  Event empty = event("2025-01-15T08:30:00Z", "2025-01-15T09:30:00Z");
  empty.title = "";
  empty.location = "";
  empty.notes = "";
  rows.emplace_back("empty texts stay empty", empty);

  for (auto& [intent, value] : rows) {
    SCOPED_TRACE(intent);
    // saveEvent writes the new identifier into the event it is given, so a copy is saved and the
    // original stays as the thing to compare with.
    Event saved = value;
    ASSERT_TRUE(store_.saveEvent(saved, Span::futureEvents));
    ASSERT_TRUE(saved.eventIdentifier);
    Event expected = value;
    expected.eventIdentifier = saved.eventIdentifier;
    EXPECT_EQ(store_.eventWithIdentifier(*saved.eventIdentifier), expected) << fileOf(saved);

    // The window opens at the event's own start, so the first occurrence falls into it, whatever
    // the rule. Events saved by earlier rows can fall into it as well, as several start at 08:30Z
    // on the same day, hence the search by identifier.
    std::vector<Event> window =
        store_.events(value.startDate, value.startDate + std::chrono::hours{1});
    auto found = std::find_if(window.begin(), window.end(), [&](const Event& candidate) {
      return candidate.eventIdentifier == saved.eventIdentifier;
    });
    ASSERT_NE(found, window.end());
    // The occurrence found in a window must equal the whole event, rules and alarms included, and
    // not be a reduced copy.
    EXPECT_EQ(*found, expected);
  }
}

// The round trip cannot show whether other programs would understand the files, so this test looks
// at the text itself. One event is written three times, in a zone, all-day and floating, since
// each kind has its own form of DTSTART and of UNTIL.
TEST_F(FileCalendarStoreTest, WrittenFilesAreWhatOtherProgramsExpect) {
  Calendar inbox = emptyCalendar();
  Event event;
  event.calendar = inbox;
  event.title = "Dentist";
  // The quarter of a second has no place in an iCalendar time; the file must say 093000, the whole
  // second.
  event.startDate = at("2025-01-15T08:30:00.250Z");
  event.endDate = at("2025-01-15T09:15:00Z");
  event.timeZone = "Europe/Berlin";
  event.alarms = {{-900}, {0}};
  RecurrenceRule twice = rule(RecurrenceFrequency::weekly);
  // Monday is listed twice on purpose: the file must name it once, as BYDAY=MO,WE.
  twice.daysOfTheWeek = std::vector<RecurrenceDayOfWeek>{
      {Weekday::monday, 0}, {Weekday::wednesday, 0}, {Weekday::monday, 0}};
  twice.end = RecurrenceEnd::withEndDate(at("2025-06-30T21:59:59Z"));
  event.recurrenceRules = {twice};
  ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));

  std::string text = fileOf(event);
  // Times appear as wall times with their TZID, so 08:30Z becomes 09:30 in Berlin, while UNTIL
  // stays in UTC with its Z. The alarms of -900 and 0 seconds become -PT15M and PT0S. Searching
  // with the line end included proves that nothing follows the value.
  for (const char* line :
       {"DTSTART;TZID=Europe/Berlin:20250115T093000\r\n",
        "DTEND;TZID=Europe/Berlin:20250115T101500\r\n", "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n",
        "BYDAY=MO,WE\r\n", "UNTIL=20250630T215959Z", "SEQUENCE:0\r\n", "TRIGGER:-PT15M\r\n",
        "TRIGGER:PT0S\r\n", "ACTION:DISPLAY\r\n", "SUMMARY:Dentist\r\n",
        "PRODID:-//Tavori!//TavoriNative//EN\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // libical puts this prefix on the TZIDs of its own zones. The file must carry the plain zone
  // name, which other programs can recognise.
  EXPECT_EQ(text.find("freeassociation"), std::string::npos) << text;
  EXPECT_EQ(text.find("BYDAY=MO,WE,MO"), std::string::npos) << text;
  // The zone starts with the event's year: no observances of the last century.
  EXPECT_EQ(text.find("DTSTART:19"), std::string::npos) << text;
  // The order also proves that the zone is there: a failed search gives npos, the largest value,
  // which is never less than the other position.
  EXPECT_LT(text.find("BEGIN:VTIMEZONE"), text.find("BEGIN:VEVENT"));

  Event allDay = event;
  // Without clearing the identifier, the save would update the file of the first event instead of
  // making a new one. The same goes for the floating copy below.
  allDay.eventIdentifier.reset();
  allDay.allDay = true;
  allDay.timeZone.reset();
  allDay.startDate = at("2025-01-14T23:00:00Z");
  // Midnight on 16 January in Berlin. As the end is exclusive, a one-day event on the 15th is
  // written with a DTEND of the 16th.
  allDay.endDate = at("2025-01-15T23:00:00Z");
  allDay.recurrenceRules[0].end = RecurrenceEnd::withEndDate(at("2025-06-30T21:59:59Z"));
  ASSERT_TRUE(store_.saveEvent(allDay, Span::futureEvents));
  text = fileOf(allDay);
  // The semicolon after the date shows that UNTIL is a date with no time behind it, matching the
  // date form of DTSTART.
  for (const char* line :
       {"DTSTART;VALUE=DATE:20250115\r\n", "DTEND;VALUE=DATE:20250116\r\n", "UNTIL=20250630;"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("VTIMEZONE"), std::string::npos) << text;

  Event floating = allDay;
  floating.eventIdentifier.reset();
  floating.allDay = false;
  floating.startDate = at("2025-01-15T08:30:00Z");
  floating.endDate = at("2025-01-15T09:30:00Z");
  ASSERT_TRUE(store_.saveEvent(floating, Span::futureEvents));
  text = fileOf(floating);
  // A floating series states its end as a wall time too: 21:59:59Z becomes 235959 in Berlin, with
  // no Z, just as its DTSTART has neither Z nor zone.
  for (const char* line : {"DTSTART:20250115T093000\r\n", "UNTIL=20250630T235959;"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_EQ(text.find("TZID"), std::string::npos) << text;
}

// Where clocks are put back, a wall time happens twice and iCalendar reads the first pass: an
// instant of that hour must not be written as a wall time. The system's zone is Berlin.
TEST_F(FileCalendarStoreTest, InstantsOfARepeatedHourReadBackExactly) {
  Calendar inbox = emptyCalendar();
  // What is saved, and what must come back. The zone given and the zone read back are separate
  // fields, because a time that cannot be written as a clear wall time moves to UTC and loses its
  // zone. An unset firstStart means that the start reads back as it was saved.
  struct Row {
    const char* intent;
    const char* start;
    const char* end;
    std::optional<std::string> zone;
    bool weekly = false;
    std::optional<std::string> zoneRead;  // the zone the event reads back with
    const char* line;                     // what the file says
    const char* firstStart = nullptr;     // of a series, when not `start`
  };
  const Row rows[] = {
      // 26 October 2025: 03:00 +02:00 became 02:00 +01:00; 01:30Z is the second 02:30.
      {.intent = "a single event in the second pass is written in UTC",
       .start = "2025-10-26T01:30:00Z",
       .end = "2025-10-26T02:15:00Z",
       .zone = "Europe/Berlin",
       .zoneRead = "UTC",
       .line = "DTSTART:20251026T013000Z\r\n"},
      {.intent = "a floating one too",
       .start = "2025-10-26T01:30:00Z",
       .end = "2025-10-26T02:15:00Z",
       .zone = std::nullopt,
       .zoneRead = "UTC",
       .line = "DTSTART:20251026T013000Z\r\n"},
      // 6 April 2025: 02:00 +11:00 became 01:30 +10:30; 15:15Z is the second 01:45.
      {.intent = "Lord Howe's repeated half hour",
       .start = "2025-04-05T15:15:00Z",
       .end = "2025-04-05T15:45:00Z",
       .zone = "Australia/Lord_Howe",
       .zoneRead = "UTC",
       .line = "DTSTART:20250405T151500Z\r\n"},
      // 02:45 +02:00 is the first pass, but some readers take a wall time of that hour as the
      // second one: only a wall time that happens once is written as one.
      {.intent = "a single event in the first pass is written in UTC too",
       .start = "2025-10-26T00:45:00Z",
       .end = "2025-10-26T01:15:00Z",
       .zone = "Europe/Berlin",
       .zoneRead = "UTC",
       .line = "DTSTART:20251026T004500Z\r\n"},
      {.intent = "an end in the repeated hour is a duration",
       .start = "2025-10-25T23:30:00Z",
       .end = "2025-10-26T01:15:00Z",
       .zone = "Europe/Berlin",
       .zoneRead = "Europe/Berlin",
       .line = "DURATION:PT1H45M\r\n"},
      // A series is a pattern of wall times: its DTSTART names the first 02:30 (some readers take
      // the second), so the first pass is excluded and the exact start added, both in UTC; its
      // occurrences last 45 minutes each, and the next one is 02:30 +01:00.
      {.intent = "a series keeps its first start and the length of its occurrences",
       .start = "2025-10-26T01:30:00Z",
       .end = "2025-10-26T02:15:00Z",
       .zone = "Europe/Berlin",
       .weekly = true,
       .zoneRead = "Europe/Berlin",
       .line = "DURATION:PT45M\r\n",
       .firstStart = "2025-10-26T00:30:00Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    Event event;
    event.calendar = inbox;
    event.title = "Late";
    event.startDate = at(row.start);
    event.endDate = at(row.end);
    event.timeZone = row.zone;
    if (row.weekly) event.recurrenceRules = {rule(RecurrenceFrequency::weekly)};
    ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
    std::string text = fileOf(event);
    EXPECT_NE(text.find(row.line), std::string::npos) << row.line << " in\n" << text;

    // For the series this is 00:30Z, the first 02:30 of that night and an hour before the saved
    // start, because its DTSTART can only name the wall time. In the other rows the start must
    // come back exactly.
    Instant firstStart = at(row.firstStart ? row.firstStart : row.start);
    std::optional<Event> read = store_.eventWithIdentifier(*event.eventIdentifier);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->startDate, firstStart);
    // The length is compared apart from the start, so that the series must keep its 45 minutes
    // even though its own start reads back an hour earlier.
    EXPECT_EQ(read->endDate - read->startDate, event.endDate - event.startDate);
    EXPECT_EQ(read->timeZone, row.zoneRead);
    if (!row.weekly) continue;
    // Eight days from 26 October reach past 2 November but not to the 9th, so the window can hold
    // the first two weeks of the series and no third.
    std::vector<Event> window = store_.events(firstStart, firstStart + date::days{8});
    // The rows before this one left events in the same night, and they would be counted too.
    std::erase_if(window,
                  [&](const Event& each) { return each.eventIdentifier != event.eventIdentifier; });
    // Two and not three: the first pass at 00:30Z, which the wall-time pattern alone would yield,
    // must be gone, and the added date at 01:30Z must be there.
    ASSERT_EQ(window.size(), 2u);
    EXPECT_EQ(window[0].startDate, at(row.start));
    EXPECT_EQ(window[1].startDate, at("2025-11-02T01:30:00Z"));
    // The two lines that bring this about: EXDATE takes out 00:30Z, the first pass, and RDATE adds
    // 01:30Z, the start that was saved. Both are in UTC, so no reader has to choose between the
    // passes.
    for (const char* line : {"EXDATE:20251026T003000Z\r\n", "RDATE:20251026T013000Z\r\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    for (const Event& occurrence : window)
      EXPECT_EQ(occurrence.endDate - occurrence.startDate, std::chrono::minutes{45});
  }
}

// libical keeps text as C strings and drops carriage returns.
TEST_F(FileCalendarStoreTest, TextKeepsWhatFollowsANulAndALoneCarriageReturnBreaksTheLine) {
  Calendar inbox = emptyCalendar();
  Event event;
  event.calendar = inbox;
  // The length is given because a string made from the literal alone would end at the NUL: 6
  // letters, the NUL and 5 letters make 12. The same holds for the location with its 7.
  event.title = std::string("before\0after", 12);
  event.location = std::string("Room\0 4", 7);
  // All three kinds of line break meet here: a lone carriage return, a pair with a line feed, and
  // one at the very end. Each must read back as a single line feed; the pair must not turn into
  // two.
  event.notes = "one\rtwo\r\nthree\r";
  event.startDate = at("2025-03-04T08:30:00Z");
  event.endDate = at("2025-03-04T09:30:00Z");
  ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
  std::optional<Event> read = store_.eventWithIdentifier(*event.eventIdentifier);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, "beforeafter");
  EXPECT_EQ(read->location, "Room 4");
  EXPECT_EQ(read->notes, "one\ntwo\nthree\n");
}

// libical writes 00000000T000000 for a year after 3000, 32767 for a larger interval, and keeps a
// count and an alarm's seconds in an int: such an event is refused and nothing is written,
// rather than lost or changed.
TEST_F(FileCalendarStoreTest, AnEventTheFileCannotHoldIsRefusedAndNothingIsWritten) {
  Calendar inbox = emptyCalendar();
  Event kept;
  kept.calendar = inbox;
  kept.title = "Kept";
  kept.startDate = at("2025-03-04T08:30:00Z");
  kept.endDate = at("2025-03-04T09:30:00Z");
  kept.timeZone = "Europe/Berlin";
  ASSERT_TRUE(store_.saveEvent(kept, Span::futureEvents));
  // The exact text is kept, so that a refused update can be shown to have left every byte alone,
  // including fields that an Event does not show.
  const std::string keptText = fileOf(kept);

  // The fields that are off by default let a row concentrate on its one fault. A count needs an
  // interval beside it, because it is set on the rule that the interval creates.
  struct Row {
    const char* intent;
    const char* start;
    const char* end;
    std::optional<std::string> zone = "Europe/Berlin";
    std::int64_t interval = 0;  // a daily rule with this interval, 0 for none
    const char* error;
    std::int64_t count = 0;  // the rule's end after this many occurrences, 0 for none
    std::optional<double> alarm = std::nullopt;  // an alarm's offset in seconds
  };
  const char* years = "The calendar store holds dates from the year 1 to the year 3000 only.";
  const char* rule = "The calendar store cannot hold this repeat rule.";
  const char* reminder = "The calendar store cannot hold this reminder.";
  const Row rows[] = {
      {.intent = "a start after 3000",
       .start = "3001-01-01T10:00:00Z",
       .end = "3001-01-01T11:00:00Z",
       .error = years},
      {.intent = "an end after 3000",
       .start = "3000-12-31T10:00:00Z",
       .end = "3001-01-01T11:00:00Z",
       .zone = std::nullopt,
       .error = years},
      // 23:30 UTC on 31 December 3000 is already 3001 in Berlin.
      {.intent = "a wall time after 3000",
       .start = "3000-12-31T23:30:00Z",
       .end = "3000-12-31T23:45:00Z",
       .error = years},
      {.intent = "a year before 1",
       .start = "0000-06-01T10:00:00Z",
       .end = "0000-06-01T11:00:00Z",
       .zone = std::nullopt,
       .error = years},
      {.intent = "an interval above 32,767",
       .start = "2025-03-04T08:30:00Z",
       .end = "2025-03-04T09:30:00Z",
       .interval = 32768,
       .error = rule},
      {.intent = "a count above 2,147,483,647",
       .start = "2025-03-04T08:30:00Z",
       .end = "2025-03-04T09:30:00Z",
       .interval = 1,
       .error = rule,
       .count = 2147483648},
      {.intent = "an alarm further off than a trigger holds",
       .start = "2025-03-04T08:30:00Z",
       .end = "2025-03-04T09:30:00Z",
       .error = reminder,
       .alarm = -4294967296.0 * 3600},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    Event event;
    event.calendar = inbox;
    event.title = "Far";
    event.startDate = at(row.start);
    event.endDate = at(row.end);
    event.timeZone = row.zone;
    // The function is called by its full name because the local error text "rule" hides it in this
    // test.
    if (row.interval)
      event.recurrenceRules = {
          tavori::linux_platform::rule(RecurrenceFrequency::daily, row.interval)};
    if (row.count)
      event.recurrenceRules.front().end = RecurrenceEnd::withOccurrenceCount(row.count);
    // The row's offset is 4,294,967,296 hours before the start, which is 2 to the power of 32, so
    // even counting in hours does not bring it into 32 bits.
    if (row.alarm) event.alarms = {{*row.alarm}};
    StoreStatus saved = store_.saveEvent(event, Span::futureEvents);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().localizedDescription, row.error);
    // A refused save must not hand out an identifier; the caller would take the event for a stored
    // one.
    EXPECT_FALSE(event.eventIdentifier);

    // The same event is now tried as a change to one that already has a file. That is the case
    // with something to lose, so the refusal has to come before the old file is touched.
    Event update = event;
    update.eventIdentifier = kept.eventIdentifier;
    StoreStatus updated = store_.saveEvent(update, Span::futureEvents);
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().localizedDescription, row.error);
    EXPECT_EQ(fileOf(kept), keptText);
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "mine" / "inbox"))
    ++files;
  EXPECT_EQ(files, 2u);  // displayname and the kept event
  EXPECT_EQ(store_.eventWithIdentifier(*kept.eventIdentifier)->title, "Kept");

  // The other side of the limit: 32,767 is the largest interval that is held, one less than the
  // refused row, and it must be written as it is.
  Event largest = kept;
  largest.eventIdentifier.reset();
  largest.recurrenceRules = {tavori::linux_platform::rule(RecurrenceFrequency::daily, 32767)};
  ASSERT_TRUE(store_.saveEvent(largest, Span::futureEvents));
  EXPECT_NE(fileOf(largest).find("INTERVAL=32767"), std::string::npos);

  // Alarms further off than an int's seconds are kept whole, in hours: a day is 24 hours, not
  // the calendar day that a clock change lengthens or shortens.
  Event reminded = kept;
  reminded.eventIdentifier.reset();
  // The first alarm lies 2,147,483,700 seconds before the start, 52 beyond the lowest value of a
  // 32-bit int. The second is exactly one day and must be written as 24 hours.
  reminded.alarms = {{-35791395.0 * 60}, {-86400.0}};
  ASSERT_TRUE(store_.saveEvent(reminded, Span::futureEvents));
  EXPECT_EQ(store_.eventWithIdentifier(*reminded.eventIdentifier)->alarms, reminded.alarms);
  EXPECT_NE(fileOf(reminded).find("TRIGGER:-PT24H\r\n"), std::string::npos);
}

// An update edits the file that is there instead of writing a new one from the Event, which has
// fields for just a part of it. The test changes one thing at a time and looks for lines that
// another program put there and that must survive.
TEST_F(FileCalendarStoreTest, AnUpdateKeepsWhatTheStoreDoesNotModel) {
  copyFixtures();
  std::optional<Event> dentist = store_.eventWithIdentifier("personal/home/dentist");
  ASSERT_TRUE(dentist);
  dentist->title = "Dentist (check-up)";
  dentist->location.reset();
  ASSERT_TRUE(store_.saveEvent(*dentist, Span::futureEvents));
  EXPECT_EQ(store_.eventWithIdentifier("personal/home/dentist"), dentist);

  std::string text = fileOf(*dentist);
  // SEQUENCE counts up to 1 with the change, while the UID, the creation date and the other
  // program's own property stay. The description belongs to the alarm; since the alarms were not
  // changed, it keeps the other program's wording.
  for (const char* line :
       {"UID:7d1e3f2a-5b0c-4c8e-9a51-2f6d3b8c9e10\r\n", "X-MOZ-GENERATION:2\r\n",
        "TRANSP:OPAQUE\r\n", "SEQUENCE:1\r\n", "SUMMARY:Dentist (check-up)\r\n",
        "DESCRIPTION:Default Mozilla Description\r\n", "CREATED:20241220T101500Z\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  // The line feed in front ties the search to a property of exactly this name; without it, one
  // that merely ends in LOCATION would match as well.
  EXPECT_EQ(text.find("\nLOCATION"), std::string::npos) << text;
  // The old time stamp must be gone, since DTSTAMP tells other programs when this version was
  // written.
  EXPECT_EQ(text.find("DTSTAMP:20241220T101632Z"), std::string::npos) << text;

  // Now the alarms do change, so they are written anew and the other program's alarm text goes
  // with the old one. SEQUENCE reaches 2, as this is the second save.
  dentist->alarms = {{-3600}};
  ASSERT_TRUE(store_.saveEvent(*dentist, Span::futureEvents));
  text = fileOf(*dentist);
  EXPECT_NE(text.find("TRIGGER:-PT1H\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Default Mozilla Description"), std::string::npos) << text;
  EXPECT_NE(text.find("SEQUENCE:2\r\n"), std::string::npos) << text;

  // The attendees and the organizer have no counterpart among the things set here, so a change to
  // the notes must carry them over untouched.
  std::optional<Event> call = store_.eventWithIdentifier("personal/home/call");
  ASSERT_TRUE(call);
  call->notes = "Agenda attached.";
  ASSERT_TRUE(store_.saveEvent(*call, Span::futureEvents));
  text = fileOf(*call);
  EXPECT_NE(text.find("CN=Ada Lovelace"), std::string::npos) << text;
  EXPECT_NE(text.find("ORGANIZER;CN=Grace Hopper:mailto:grace@example.com"), std::string::npos)
      << text;
}

TEST_F(FileCalendarStoreTest, AnUpdateRewritesASeriesOnlyWhenItMoves) {
  copyFixtures();
  // Lists the start and title of each January occurrence. This shows at once which dates are
  // excluded, which were moved, and whether a moved one keeps a title of its own.
  auto standups = [&] {
    std::vector<std::string> found;
    for (const Event& event : store_.events(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")))
      if (event.eventIdentifier == "personal/work/standup")
        found.push_back(formatInternetDateTime(event.startDate) + " " + event.title.value_or("-"));
    return found;
  };
  // Looked up by identifier, a series comes back as a whole with its very first start, here in
  // December 2024, and not as an occurrence from some window.
  std::optional<Event> series = store_.eventWithIdentifier("personal/work/standup");
  ASSERT_TRUE(series);
  EXPECT_EQ(series->startDate, at("2024-12-02T08:30:00Z"));

  // A new title does not move anything, so the exceptions stay valid: 6 January remains excluded,
  // and the 15th keeps both its other time and its other title.
  series->title = "Daily stand-up";
  ASSERT_TRUE(store_.saveEvent(*series, Span::futureEvents));
  EXPECT_EQ(standups(),
            (std::vector<std::string>{
                "2025-01-01T08:30:00Z Daily stand-up", "2025-01-08T08:30:00Z Daily stand-up",
                "2025-01-13T08:30:00Z Daily stand-up", "2025-01-15T10:00:00Z Stand-up (moved)"}));

  // Start and end move together, so the length stays. The exceptions named occurrences by their
  // old times, which no longer exist, so they are dropped: 6 January comes back, and the 15th is
  // an ordinary occurrence at 09:30Z again.
  series->startDate += std::chrono::hours{1};
  series->endDate += std::chrono::hours{1};
  ASSERT_TRUE(store_.saveEvent(*series, Span::futureEvents));
  EXPECT_EQ(standups(),
            (std::vector<std::string>{
                "2025-01-01T09:30:00Z Daily stand-up", "2025-01-06T09:30:00Z Daily stand-up",
                "2025-01-08T09:30:00Z Daily stand-up", "2025-01-13T09:30:00Z Daily stand-up",
                "2025-01-15T09:30:00Z Daily stand-up"}));
  std::string text = fileOf(*series);
  EXPECT_EQ(text.find("EXDATE"), std::string::npos) << text;
  EXPECT_EQ(text.find("RECURRENCE-ID"), std::string::npos) << text;
  // The VTIMEZONE of the old, prefixed TZID is no longer used by anything.
  EXPECT_EQ(text.find("freeassociation"), std::string::npos) << text;

  // Without a rule just the first date is left, 2 December 2024, which is outside the listed
  // window, so the list is empty.
  series->recurrenceRules.clear();
  ASSERT_TRUE(store_.saveEvent(*series, Span::futureEvents));
  EXPECT_TRUE(standups().empty());
  // The search names the weekly rule in full because the time zone in the same file can have RRULE
  // lines of its own, for its clock changes.
  EXPECT_EQ(fileOf(*series).find("RRULE:FREQ=WEEKLY"), std::string::npos);
}

TEST_F(FileCalendarStoreTest, NewCalendarsAndReadOnlyOnes) {
  copyFixtures();
  std::vector<Source> sources = store_.sources();

  Calendar product;
  product.title = "Tavori!";
  product.source = sources[1];
  // A calendar without an identifier is a new one: the store picks the folder's name and writes
  // the identifier into the object, which the next lines take apart.
  ASSERT_TRUE(store_.saveCalendar(product));
  std::optional<std::vector<std::string>> names = decodeIdentifier(product.identifier, 2);
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)[0], "personal");
  EXPECT_EQ(fileText(root_ / "personal" / (*names)[1] / "displayname"), "Tavori!");
  std::vector<Calendar> calendars = store_.calendars();
  EXPECT_NE(std::find(calendars.begin(), calendars.end(), product), calendars.end());
  // Half-made calendar folders have names that begin with a dot, so one found here would mean that
  // the save left its temporary folder behind.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "personal"))
    EXPECT_NE(entry.path().filename().string().front(), '.');

  // The object now has an identifier, so the same call renames. The title lives in a file inside,
  // so the folder and with it the identifier stay the same.
  product.title = "Tavori";
  ASSERT_TRUE(store_.saveCalendar(product));
  EXPECT_EQ(fileText(root_ / "personal" / (*names)[1] / "displayname"), "Tavori");

  Calendar birthdays;
  birthdays.title = "Tavori!";
  birthdays.source = sources[0];
  StoreStatus refused = store_.saveCalendar(birthdays);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().localizedDescription,
            "The account \"Birthdays\" cannot hold new calendars.");
  // As with events, a refused calendar must not look like a stored one.
  EXPECT_TRUE(birthdays.identifier.empty());

  std::optional<Event> ada = store_.eventWithIdentifier("birthdays/contacts/ada");
  ASSERT_TRUE(ada);
  EXPECT_FALSE(ada->calendar.allowsContentModifications);
  // The change is made to the copy in memory; the lookup further down then shows that the file
  // still holds the old title, after both the save and the removal were refused.
  ada->title = "Changed";
  StoreStatus readOnly = store_.saveEvent(*ada, Span::futureEvents);
  ASSERT_FALSE(readOnly.ok());
  EXPECT_EQ(readOnly.error().localizedDescription, "The calendar \"Birthdays\" is read-only.");
  EXPECT_FALSE(store_.removeEvent(*ada, Span::futureEvents).ok());
  EXPECT_EQ(store_.eventWithIdentifier("birthdays/contacts/ada")->title, "Ada's birthday");

  // A read-only marker in a calendar of a writable account.
  writeFile(root_ / "personal" / "work" / "read-only", "");
  // The marker was written while the store was already open, and it must count at the next call,
  // without opening the store again.
  std::optional<Event> standup = store_.eventWithIdentifier("personal/work/standup");
  EXPECT_FALSE(store_.saveEvent(*standup, Span::futureEvents).ok());
}

TEST_F(FileCalendarStoreTest, AStoreWithoutAccountsGetsItsLocalAccountWithItsFirstCalendar) {
  Calendar first;
  first.title = "Tavori!";
  // This is the implicit account that an empty store offers. Saving the first calendar turns it
  // into a real folder, after which the store must report the very same source.
  first.source = store_.sources().at(0);
  ASSERT_TRUE(store_.saveCalendar(first));
  EXPECT_EQ(first.source->identifier, "local");
  EXPECT_EQ(store_.calendars(), std::vector<Calendar>{first});
  EXPECT_EQ(store_.sources(), std::vector<Source>{*first.source});

  // Once any account folder exists, the implicit one is gone: it is never made beside others.
  TemporaryFolder other;
  FileCalendarStore accounts(other.path(), &berlin());
  // One account folder is enough, even with no calendar in it, to end the offer of the implicit
  // account.
  fs::create_directories(other.path() / "work");
  Calendar stray;
  stray.title = "Tavori!";
  // The source is built by hand, as a caller would have it that asked before the folder appeared.
  // It must be refused, not created on demand.
  stray.source = Source{"local", SourceType::local, "local"};
  EXPECT_FALSE(accounts.saveCalendar(stray).ok());
  EXPECT_FALSE(fs::exists(other.path() / "local"));
}

TEST_F(FileCalendarStoreTest, RemovingAnEventDeletesItsFile) {
  copyFixtures();
  std::optional<Event> standup = store_.eventWithIdentifier("personal/work/standup");
  ASSERT_TRUE(standup);
  ASSERT_TRUE(store_.removeEvent(*standup, Span::futureEvents));
  EXPECT_FALSE(fs::exists(root_ / "personal" / "work" / "standup.ics"));
  EXPECT_EQ(store_.eventWithIdentifier("personal/work/standup"), std::nullopt);
  EXPECT_TRUE(store_.removeEvent(*standup, Span::futureEvents));  // already gone

  // A single event may be removed with either span, as it has no other occurrences to tell apart.
  std::optional<Event> dentist = store_.eventWithIdentifier("personal/home/dentist");
  ASSERT_TRUE(store_.removeEvent(*dentist, Span::thisEvent));
  std::optional<Event> ada = store_.eventWithIdentifier("birthdays/contacts/ada");
  EXPECT_FALSE(store_.saveEvent(*ada, Span::thisEvent).ok());
}

TEST_F(FileCalendarStoreTest, IdentifiersFromOutsideNeverReachOutsideTheRoot) {
  copyFixtures();
  // Files a path escape would reach: beside the root and one level above it.
  fs::create_directories(folder_.path() / "secret");
  writeFile(folder_.path() / "secret" / "plans.ics",
            fileText(root_ / "personal" / "home" / "dentist.ics").value());
  writeFile(root_ / "personal" / "home" / ".hidden.ics",
            fileText(root_ / "personal" / "home" / "dentist.ics").value());
  // The list covers wrong numbers of names, dot names plain and encoded, separators hidden in a
  // name, NULs, bytes that are not ASCII, names too long for a file, and other letter case. Some
  // would decode to a real file, such as "dent%69st": they are refused too, because a file has
  // exactly one valid spelling. The NUL entry needs its explicit length.
  const std::string hostile[] = {
      "",
      "personal/home",
      "personal/home/dentist/more",
      "../secret/plans",
      "personal/../../secret/plans",
      "%2E%2E/secret/plans",
      "personal/home/..%2F..%2F..%2Fsecret%2Fplans",
      "personal/home/%2E%2E%2Fhome%2Fdentist",
      "/tmp/x/y",
      "personal//dentist",
      "personal/home/.hidden",
      "personal/home/%2Ehidden",
      "personal/home/dentist%00",
      std::string("personal/home/dentist\0x", 24),
      "personal/home/dentist.ics",
      "personal/home/dent%69st",
      "personal/home/dentist%2e",
      "personal/h%C3%B6me/dentist",
      "personal/home/\xff\xfe",
      "personal/home/d\xC3\xA9",
      "personal/home/" + std::string(5000, 'a'),
      "personal/home/" + std::string(256, 'a'),
      "PERSONAL/home/dentist",
      "personal/../home/dentist",
  };
  // An existing calendar that takes changes, so the calendar gives no ground for a refusal.
  Calendar home = store_.calendars()[1];
  for (const std::string& identifier : hostile) {
    SCOPED_TRACE(identifier);
    EXPECT_EQ(store_.eventWithIdentifier(identifier), std::nullopt);
    Event event;
    // An empty identifier is set here, which is not the same as none: it must be refused and not
    // be taken for a new event.
    event.eventIdentifier = identifier;
    event.calendar = home;
    event.title = "Overwritten";
    EXPECT_FALSE(store_.saveEvent(event, Span::futureEvents).ok());
    // A well-formed identifier that names nothing is "already removed"; others are refused.
    (void)store_.removeEvent(event, Span::futureEvents);
  }
  const std::string hostileCalendars[] = {
      "",
      "../secret",
      "personal/..",
      "personal/.hidden",
      "personal/home/dentist",
      "%2E%2E/secret",
      "personal/%2E%2E",
      "personal/home%2F..",
      "/",
      "personal/ÿ",
      "personal/" + std::string(300, 'b'),
  };
  // Each text is tried in three roles: as the identifier of a calendar to rename, as the calendar
  // of a new event, and as the account of a new calendar. Each of them would lead to writing in a
  // folder that the text names.
  for (const std::string& identifier : hostileCalendars) {
    SCOPED_TRACE(identifier);
    Calendar calendar;
    calendar.identifier = identifier;
    calendar.title = "Overwritten";
    EXPECT_FALSE(store_.saveCalendar(calendar).ok());
    Event created;
    created.calendar.identifier = identifier;
    created.title = "Overwritten";
    EXPECT_FALSE(store_.saveEvent(created, Span::futureEvents).ok());
    Calendar inSource;
    inSource.title = "Overwritten";
    inSource.source = Source{identifier, SourceType::local, "x"};
    EXPECT_FALSE(store_.saveCalendar(inSource).ok());
  }
  EXPECT_TRUE(fs::exists(folder_.path() / "secret" / "plans.ics"));
  EXPECT_TRUE(fs::exists(root_ / "personal" / "home" / ".hidden.ics"));
  // Compared with the fixture itself, so any write that reached the event by a roundabout spelling
  // would show.
  EXPECT_EQ(
      fileText(root_ / "personal" / "home" / "dentist.ics"),
      fileText(fs::path(TAVORI_FIXTURES) / "calendars" / "personal" / "home" / "dentist.ics"));
  // The count starts at the temporary folder and not at the root, so a file written beside the
  // root is noticed as well.
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_.path())) {
    files += entry.is_regular_file();
    EXPECT_EQ(entry.path().string().find("Overwritten"), std::string::npos);
  }
  EXPECT_EQ(files, 21u);  // the fixtures and the two planted files, nothing new
}

// Names of files and folders can hold any byte, so the list includes a percent sign, which is the
// escape character itself, and bytes that are not valid UTF-8. Encoding and then decoding must
// give back the same bytes.
TEST_F(FileCalendarStoreTest, IdentifiersEncodeAnyNameOnce) {
  const char* names[] = {"plain-name_1.0~", "with space", "ümlaut", "a%b",
                         "x@example.org",   "\x01\xff"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::string identifier = encodeIdentifier({"source", name});
    // Printable ASCII without the space. Where char is signed, a raw byte such as 0xFF is
    // negative, so it fails the first half of the test.
    for (char c : identifier) EXPECT_TRUE(c > ' ' && c < 0x7F);
    EXPECT_EQ(decodeIdentifier(identifier, 2), (std::vector<std::string>{"source", name}));
  }
}

/// Lets other users read the tree under `folder`.
void shareWithOthers(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_directory() && !fs::is_empty(entry.path()))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    else if (entry.is_regular_file())
      fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
  // The iterator above visits what is inside the folder but not the folder itself, and without
  // access to that, nothing below it can be reached.
  fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
}

/// Runs `count` in a child process as an unprivileged user when the tests run as root (whom
/// permissions do not bind), so that an unreadable folder is unreadable. Returns what `count`
/// returned, or -1.
int countAsUser(const std::function<int()>& count) {
  // An ordinary user is bound by permissions already, so no child process is needed.
  if (::geteuid() != 0) return count();
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  // The change of user cannot be taken back, so it happens in a child. The child works on a copy
  // of the memory, so its result has to travel through the pipe. It leaves by _exit, which runs no
  // destructors and no exit handlers, so the temporary folder stays for the parent.
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first: once the user is no longer root, the process may not change
    // its group. If either step fails, the answer is -1 and not a count made with root's rights.
    int result = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? count() : -1;
    (void)!::write(pipe[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(pipe[1]);
  int result = -1;
  // The parent has closed its own writing end, so a child that dies early ends the read instead of
  // blocking it, and the short read becomes -1.
  if (::read(pipe[0], &result, sizeof result) != sizeof result) result = -1;
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

TEST_F(FileCalendarStoreTest, AnUnreadableFolderIsSkipped) {
  copyFixtures();
  fs::create_directories(root_ / "personal" / "locked");
  // A readable copy of the dentist's file, so if the locked folder were read after all, the count
  // would be one too high.
  writeFile(root_ / "personal" / "locked" / "x.ics",
            fileText(root_ / "personal" / "home" / "dentist.ics").value());
  // This must come before the two folders and files are closed below, since it opens everything it
  // finds.
  shareWithOthers(folder_.path());
  fs::permissions(root_ / "personal" / "locked", fs::perms::none);
  fs::permissions(root_ / "personal" / "home" / "dentist.ics", fs::perms::none);
  // The store is made inside the function, so that both opening and reading happen with the rights
  // of the unprivileged user.
  int count = countAsUser([&] {
    FileCalendarStore store(root_, &berlin());
    return static_cast<int>(
        store.events(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")).size());
  });
  // Gives the owner access again; without it, a run that is not root could not delete the file
  // inside.
  fs::permissions(root_ / "personal" / "locked", fs::perms::owner_all);
  EXPECT_EQ(count, 13);  // all but the dentist; nothing from the locked calendar
}

// Two runs that write different events at the same moment must both keep everything.
TEST_F(FileCalendarStoreTest, ConcurrentWritersLoseNothing) {
  Calendar inbox = emptyCalendar();
  constexpr int perWriter = 40;
  pid_t writers[2];
  // Both processes are started before either is waited for, so that they write at the same time.
  // Each opens a store of its own, so they share nothing but the folder.
  for (pid_t& writer : writers) {
    writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      FileCalendarStore store(root_, &berlin());
      bool ok = true;
      for (int i = 0; i < perWriter; ++i) {
        Event event;
        event.calendar = inbox;
        event.title = "Event " + std::to_string(i);
        event.startDate = at("2025-01-15T08:00:00Z") + std::chrono::hours{i};
        event.endDate = event.startDate + std::chrono::minutes{30};
        // The first save creates the file and fills in the identifier; the second, with the notes,
        // therefore updates it. Both writers use the same titles and times, so nothing but the
        // identifiers keeps their files apart.
        ok = ok && store.saveEvent(event, Span::futureEvents).ok();
        event.notes = "updated";
        ok = ok && store.saveEvent(event, Span::futureEvents).ok();
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ::waitpid(writer, &status, 0);
    // A child cannot report a failed check to GoogleTest in this process, so it says through its
    // exit status whether all of its saves succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The last events start 39 hours after 08:00 on 15 January, at 23:00 on the 16th, well inside
  // the window, so all 80 must be found.
  std::vector<Event> events = store_.events(at("2025-01-15T00:00:00Z"), at("2025-01-20T00:00:00Z"));
  EXPECT_EQ(events.size(), 2u * perWriter);
  for (const Event& event : events) EXPECT_EQ(event.notes, "updated");
  // Counting the files as well as the events tells a file that cannot be read from one that was
  // never written.
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "mine" / "inbox"))
    files += entry.path().extension() == ".ics";
  EXPECT_EQ(files, 2u * perWriter);
}

/// Puts something other than a readable regular file at `path`: what a sync tool, a broken
/// link or a hostile share can leave where the store expects a file. Each fails for root too.
enum class Hostile { fifo, folder, linkLoop, linkToZero };

// Replaces whatever is at the path. The ASSERT is allowed here because the function returns
// nothing, but it ends just this helper and not the test that called it.
void makeHostile(const fs::path& path, Hostile kind) {
  fs::remove(path);
  // Each kind traps a careless reader in its own way: opening a fifo waits for a writer that never
  // comes, a folder opens but gives no data, a link to itself cannot be resolved, and /dev/zero
  // never ends.
  switch (kind) {
    case Hostile::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Hostile::folder: fs::create_directory(path); break;
    case Hostile::linkLoop: fs::create_symlink(path.filename(), path); break;
    case Hostile::linkToZero: fs::create_symlink("/dev/zero", path); break;
  }
}

constexpr Hostile everyHostile[] = {Hostile::fifo, Hostile::folder, Hostile::linkLoop,
                                    Hostile::linkToZero};

TEST_F(FileCalendarStoreTest, UnreadableMetadataNeverHangsAndNeverWidensRights) {
  for (Hostile kind : everyHostile) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The files must be missing before the copy, which does not overwrite, and the traps of the
    // previous kind must not be left in its way.
    fs::remove_all(root_);
    copyFixtures();
    // "team" is a subscription; with its metadata unreadable it must stay closed.
    makeHostile(root_ / "team" / ".source.json", kind);
    // Three kinds of metadata are blocked at once: the account's, a calendar's title and the
    // choice of the default. Each has its own fallback, checked below.
    makeHostile(root_ / "personal" / "home" / "displayname", kind);
    makeHostile(root_ / "default", kind);
    std::vector<Calendar> calendars = store_.calendars();
    for (const Calendar& calendar : calendars) {
      if (calendar.source->identifier != "team") continue;
      // With its metadata readable, this account takes changes. When it cannot be read, the store
      // must not treat it like an account without metadata, which would be local and open; it has
      // to assume the stricter case.
      EXPECT_FALSE(calendar.allowsContentModifications) << calendar.identifier;
      EXPECT_NE(calendar.source->sourceType, SourceType::local);
    }
    Calendar home = *std::find_if(calendars.begin(), calendars.end(), [](const Calendar& c) {
      return c.identifier == "personal/home";
    });
    EXPECT_EQ(home.title, "home");  // the folder's name stands in for a title it cannot read
    // A "default" that cannot be read names nothing: the first calendar that takes changes
    // stands in, never one of the closed account.
    std::optional<Calendar> fallback = store_.defaultCalendarForNewEvents();
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(fallback->allowsContentModifications);
    EXPECT_NE(fallback->source->identifier, "team");
    Calendar added;
    added.title = "Tavori!";
    // The first assignment just fills the field; the loop then replaces it with the closed
    // account, and the ASSERT after it makes sure that the refusal below is tested on "team".
    added.source = calendars.back().source;
    for (const Source& source : store_.sources())
      if (source.identifier == "team") added.source = source;
    ASSERT_EQ(added.source->identifier, "team");
    EXPECT_FALSE(store_.saveCalendar(added).ok());
    EXPECT_TRUE(added.identifier.empty());
  }
}

TEST_F(FileCalendarStoreTest, ADanglingReadOnlyMarkerStillMarks) {
  copyFixtures();
  // The target does not exist, so a check that follows the link would find nothing and leave the
  // calendar open to changes. The link itself has to count.
  fs::create_symlink("nowhere", root_ / "personal" / "work" / "read-only");
  for (const Calendar& calendar : store_.calendars())
    if (calendar.identifier == "personal/work") {
      EXPECT_FALSE(calendar.allowsContentModifications);
    }
}

TEST_F(FileCalendarStoreTest, AnEventThatCannotBeReadIsNeitherChangedNorTakenForGone) {
  for (Hostile kind : {Hostile::fifo, Hostile::folder, Hostile::linkLoop}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove_all(root_);
    copyFixtures();
    fs::path file = root_ / "personal" / "home" / "dentist.ics";
    makeHostile(file, kind);
    // The event is reported although its content cannot be read. If it were missing here, a caller
    // would take it for deleted, and so would a removal, which counts a missing event as done.
    std::optional<Event> event = store_.eventWithIdentifier("personal/home/dentist");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->calendar.identifier, "personal/home");
    StoreStatus removed = store_.removeEvent(*event, Span::futureEvents);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().localizedDescription,
              "The event's file cannot be read, so it was left unchanged.");
    // Saving must be refused as well, because an update starts from the old text, and writing
    // without it would throw away whatever the file held.
    event->title = "Changed";
    StoreStatus saved = store_.saveEvent(*event, Span::futureEvents);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().localizedDescription,
              "The event's file cannot be read, so it was left unchanged.");
    // symlink_status looks at the path itself without following it, which a link that points to
    // itself requires.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
  }
  // Gone is gone: no file at all still counts as removed.
  EXPECT_EQ(store_.eventWithIdentifier("personal/home/nothing"), std::nullopt);
}

TEST_F(FileCalendarStoreTest, NewFilesFollowTheUmaskAndUpdatesKeepTheMode) {
  Calendar inbox = emptyCalendar();
  // The mask keeps the permission bits and drops the bits for the file's type. The struct starts
  // as zero, so a failed stat gives mode 0 and the comparison fails.
  auto modeOf = [](const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  auto pathOf = [&](const Event& event) {
    return root_ / "mine" / "inbox" / (decodeIdentifier(*event.eventIdentifier, 3)->at(2) + ".ics");
  };
  // The three masks lead to 0644, 0600 and 0664. A file made through a private temporary file
  // would have 0600 each time, so the mask has to be applied on purpose.
  for (mode_t mask : {022, 077, 002}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process, so the old one is kept to be put back at the end of
    // each round.
    mode_t old = ::umask(mask);
    Event event;
    event.calendar = inbox;
    event.title = "Umask";
    event.startDate = at("2025-01-15T08:00:00Z");
    event.endDate = event.startDate + std::chrono::minutes{30};
    ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
    EXPECT_EQ(modeOf(pathOf(event)), 0666 & ~mask);
    Calendar added;
    added.title = "Added";
    added.source = inbox.source;
    ASSERT_TRUE(store_.saveCalendar(added));
    EXPECT_EQ(modeOf(root_ / "mine" / decodeIdentifier(added.identifier, 2)->at(1) / "displayname"),
              0666 & ~mask);
    ::chmod(pathOf(event).c_str(), 0640);
    // The file was set to 0640 by hand, a mode that none of the three masks produces. The update
    // must keep it, even though replacing a file by a new one would normally start from the umask
    // again.
    event.title = "Updated";
    ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
    EXPECT_EQ(modeOf(pathOf(event)), 0640u);
    ::umask(old);
  }
}

TEST_F(FileCalendarStoreTest, LeftoversOfKilledRunsGoWithTheNextWriteOnceOld) {
  Calendar inbox = emptyCalendar();
  fs::path calendar = root_ / "mine" / "inbox", account = root_ / "mine";
  auto age = [](const fs::path& path, std::chrono::minutes by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
  };
  struct Leftover {
    fs::path path;
    bool folder;
    std::chrono::minutes age;
    bool removed;
  };
  // Two things decide: the name must have the store's own pattern, and the age must show that no
  // running write can still own it. At one minute a matching name stays, at thirty it goes. Names
  // that merely share the ending belong to someone else and stay at any age.
  const Leftover leftovers[] = {
      {.path = calendar / ".a.ics.Ab12Cd.partial",
       .folder = false,
       .age = std::chrono::minutes{30},
       .removed = true},
      {.path = calendar / ".b.ics.Ab12Cd.partial",
       .folder = false,
       .age = std::chrono::minutes{1},
       .removed = false},
      {.path = calendar / ".someone-elses.partial",
       .folder = false,
       .age = std::chrono::minutes{30},
       .removed = false},
      {.path = account / ".0b1e7a0e-6a43-4a5e-9d43-3f0b6c1f5a77.new",
       .folder = true,
       .age = std::chrono::minutes{30},
       .removed = true},
      {.path = account / ".1b1e7a0e-6a43-4a5e-9d43-3f0b6c1f5a77.new",
       .folder = true,
       .age = std::chrono::minutes{1},
       .removed = false},
      {.path = account / ".other.new",
       .folder = true,
       .age = std::chrono::minutes{30},
       .removed = false},
  };
  for (const Leftover& leftover : leftovers) {
    if (leftover.folder) {
      fs::create_directory(leftover.path);
      writeFile(leftover.path / "displayname", "half");
    } else {
      writeFile(leftover.path, "half");
    }
    // The age is set last, because writing a file into a folder renews the folder's own time.
    age(leftover.path, leftover.age);
  }
  Event event;
  event.calendar = inbox;
  event.title = "Next";
  event.startDate = at("2025-01-15T08:00:00Z");
  event.endDate = event.startDate + std::chrono::minutes{30};
  // Saving an event writes in the calendar's folder and saving a calendar writes in the account's,
  // so the two calls together reach both places that hold leftovers.
  ASSERT_TRUE(store_.saveEvent(event, Span::futureEvents));
  Calendar added;
  added.title = "Added";
  added.source = inbox.source;
  ASSERT_TRUE(store_.saveCalendar(added));
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.path.filename().string());
    EXPECT_EQ(fs::exists(leftover.path), !leftover.removed);
  }
}

// A calendar exported whole from another program and saved as one file: three series, each
// read with an identifier of its own, changed and removed alone, the others kept byte for byte.
TEST_F(FileCalendarStoreTest, EachSeriesOfAFileOfSeveralIsReadChangedAndRemovedAlone) {
  Calendar inbox = emptyCalendar();
  // Line feeds alone, as some programs write them: a rewritten series would show.
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:W. Europe Standard Time\n"
      "BEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
  // Two VEVENTs share one UID: the series, and a replacement for its second date. COUNT=4 gives 6,
  // 13, 20 and 27 January at 09:00, which is 08:00Z, and the replacement moves the 13th to 11:00,
  // which is 10:00Z.
  const std::string weekly =
      "BEGIN:VEVENT\nUID:weekly@example.com\nDTSTAMP:20250101T000000Z\nSUMMARY:Weekly\n"
      "DTSTART;TZID=W. Europe Standard Time:20250106T090000\n"
      "DTEND;TZID=W. Europe Standard Time:20250106T100000\nRRULE:FREQ=WEEKLY;COUNT=4\n"
      "END:VEVENT\n"
      "BEGIN:VEVENT\nUID:weekly@example.com\nDTSTAMP:20250101T000000Z\nSUMMARY:Weekly (moved)\n"
      "RECURRENCE-ID;TZID=W. Europe Standard Time:20250113T090000\n"
      "DTSTART;TZID=W. Europe Standard Time:20250113T110000\n"
      "DTEND;TZID=W. Europe Standard Time:20250113T120000\nEND:VEVENT\n";
  // A UID with slashes, a folded line, an escaped comma and a property of another program: things
  // that a sloppy rewrite would damage, or that would break an identifier if they were not
  // encoded.
  const std::string lunch =
      "BEGIN:VEVENT\nUID:lunch/with/slashes@example.com\nDTSTAMP:20250101T000000Z\n"
      "SUMMARY:Lunch\nDESCRIPTION:A description long enough to be folded by the program that\n"
      "  wrote it\\, with an escaped comma\nDTSTART:20250108T120000Z\nDTEND:20250108T130000Z\n"
      "X-OTHER-PROGRAM:kept\nEND:VEVENT\n";
  const std::string holiday =
      "BEGIN:VEVENT\nUID:holiday@example.com\nDTSTAMP:20250101T000000Z\nSUMMARY:Holiday\n"
      "DTSTART;VALUE=DATE:20250110\nDTEND;VALUE=DATE:20250111\nEND:VEVENT\n";
  const fs::path path = root_ / "mine" / "inbox" / "export.ics";
  writeFile(path, "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Other//Export//EN\n" + zone + weekly +
                      lunch + holiday + "END:VCALENDAR\n");

  // A fourth name, the encoded UID, is added to the path of the file. The slashes of the second
  // UID become %2F, so they cannot pass for separators between names.
  const std::string weeklyId = "mine/inbox/export/weekly%40example.com";
  const std::string lunchId = "mine/inbox/export/lunch%2Fwith%2Fslashes%40example.com";
  const std::string holidayId = "mine/inbox/export/holiday%40example.com";
  auto read = [&] {
    std::vector<std::string> found;
    for (const Event& event : store_.events(at("2025-01-01T00:00:00Z"), at("2025-02-01T00:00:00Z")))
      found.push_back(*event.eventIdentifier + " " + event.title.value_or("-") + " " +
                      formatInternetDateTime(event.startDate) + " " + event.timeZone.value_or("-"));
    return found;
  };
  // The series come in the order in which they stand in the file, each complete before the next,
  // so lunch on the 8th follows the weekly date of the 27th. The Windows zone name is reported as
  // Europe/Berlin.
  EXPECT_EQ(read(), (std::vector<std::string>{
                        weeklyId + " Weekly 2025-01-06T08:00:00Z Europe/Berlin",
                        weeklyId + " Weekly (moved) 2025-01-13T10:00:00Z Europe/Berlin",
                        weeklyId + " Weekly 2025-01-20T08:00:00Z Europe/Berlin",
                        weeklyId + " Weekly 2025-01-27T08:00:00Z Europe/Berlin",
                        lunchId + " Lunch 2025-01-08T12:00:00Z UTC",
                        holidayId + " Holiday 2025-01-09T23:00:00Z -",
                    }));
  // The file's own identifier named its one series; it names none of several.
  EXPECT_FALSE(store_.eventWithIdentifier("mine/inbox/export"));
  // An unknown UID, a dot name, a fifth name, and two spellings of the real UID that encode a
  // character needlessly. All must name nothing, and saving under them must not add a series to
  // the file.
  for (const char* stranger :
       {"mine/inbox/export/nobody%40example.com", "mine/inbox/export/%2E%2E",
        "mine/inbox/export/weekly%40example.com/x", "mine/inbox/export/weekly%40example%2Ecom",
        "mine/inbox/export/weekly%40example.co%6D"}) {
    SCOPED_TRACE(stranger);
    EXPECT_FALSE(store_.eventWithIdentifier(stranger));
    Event event;
    event.eventIdentifier = stranger;
    event.calendar = inbox;
    event.title = "Stranger";
    event.startDate = at("2025-01-08T12:00:00Z");
    event.endDate = at("2025-01-08T13:00:00Z");
    EXPECT_FALSE(store_.saveEvent(event, Span::futureEvents));
  }
  // Removing by the file's own identifier succeeds, as for an event that is already gone, but it
  // must not delete the file with its three series.
  Event plain;
  plain.eventIdentifier = "mine/inbox/export";
  plain.calendar = inbox;
  EXPECT_TRUE(store_.removeEvent(plain, Span::futureEvents));  // nothing of it is left to remove
  EXPECT_TRUE(fs::exists(path));

  // An update rewrites its series alone.
  std::optional<Event> lunchEvent = store_.eventWithIdentifier(lunchId);
  ASSERT_TRUE(lunchEvent);
  EXPECT_EQ(lunchEvent->title, "Lunch");
  lunchEvent->title = "Lunch, later";
  lunchEvent->startDate = at("2025-01-08T13:00:00Z");
  lunchEvent->endDate = at("2025-01-08T14:00:00Z");
  ASSERT_TRUE(store_.saveEvent(*lunchEvent, Span::futureEvents));
  EXPECT_EQ(*lunchEvent->eventIdentifier, lunchId);
  std::string text = fileText(path).value_or("");
  // The other parts are searched for as whole blocks with their bare line feeds, so even a change
  // of line ends alone would fail here.
  for (const std::string& kept : {zone, weekly, holiday})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
  EXPECT_NE(text.find("X-OTHER-PROGRAM:kept"), std::string::npos) << text;
  // The line feed belongs to the search: the new title begins with the same word and would match
  // without it.
  EXPECT_EQ(text.find("SUMMARY:Lunch\n"), std::string::npos) << text;
  EXPECT_EQ(read(), (std::vector<std::string>{
                        weeklyId + " Weekly 2025-01-06T08:00:00Z Europe/Berlin",
                        weeklyId + " Weekly (moved) 2025-01-13T10:00:00Z Europe/Berlin",
                        weeklyId + " Weekly 2025-01-20T08:00:00Z Europe/Berlin",
                        weeklyId + " Weekly 2025-01-27T08:00:00Z Europe/Berlin",
                        lunchId + " Lunch, later 2025-01-08T13:00:00Z UTC",
                        holidayId + " Holiday 2025-01-09T23:00:00Z -",
                    }));

  // Removing a series removes its VEVENTs and the zone only it used.
  std::optional<Event> weeklyEvent = store_.eventWithIdentifier(weeklyId);
  ASSERT_TRUE(weeklyEvent);
  EXPECT_FALSE(store_.removeEvent(*weeklyEvent, Span::thisEvent));  // a repeating one, whole only
  ASSERT_TRUE(store_.removeEvent(*weeklyEvent, Span::futureEvents));
  text = fileText(path).value_or("");
  EXPECT_EQ(text.find("weekly@example.com"), std::string::npos) << text;
  // Lunch is in UTC and the holiday is a plain date, so with the weekly series gone nothing refers
  // to this zone any more.
  EXPECT_EQ(text.find("W. Europe Standard Time"), std::string::npos) << text;
  EXPECT_NE(text.find(holiday), std::string::npos) << text;
  EXPECT_EQ(read(), (std::vector<std::string>{
                        lunchId + " Lunch, later 2025-01-08T13:00:00Z UTC",
                        holidayId + " Holiday 2025-01-09T23:00:00Z -",
                    }));

  // The last series but one leaves a file of one series, still read under the series' own
  // identifier (the file's names none of it), and removing it removes the file.
  std::optional<Event> holidayEvent = store_.eventWithIdentifier(holidayId);
  ASSERT_TRUE(holidayEvent);
  ASSERT_TRUE(store_.removeEvent(*holidayEvent, Span::futureEvents));
  EXPECT_EQ(read(), (std::vector<std::string>{
                        lunchId + " Lunch, later 2025-01-08T13:00:00Z UTC",
                    }));
  // An identifier handed out earlier must not change its meaning when the neighbours disappear, so
  // the file's short identifier does not come back to life for the series that is left.
  EXPECT_FALSE(store_.eventWithIdentifier("mine/inbox/export"));
  ASSERT_TRUE(store_.eventWithIdentifier(lunchId));
  ASSERT_TRUE(store_.removeEvent(*lunchEvent, Span::futureEvents));
  // With its last series removed, the file itself goes, so no empty calendar file is left lying in
  // the folder.
  EXPECT_FALSE(fs::exists(path));
}

// The series of one file are one read: each of these costs some 27,000 dates to count from 1950
// to the window, within a file's budget alone, but four of them together are not.
TEST_F(FileCalendarStoreTest, TheSeriesOfOneFileShareItsBudget) {
  emptyCalendar();
  // Makes a daily series from 1950 whose UID and starting hour come from n, which must be a single
  // digit to fit the two-digit hour. 40,000 days last for more than 109 years, so the series is
  // still running in 2025.
  auto series = [](int n) {
    return "BEGIN:VEVENT\r\nUID:daily" + std::to_string(n) +
           "\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Daily\r\nDTSTART:19500101T0" +
           std::to_string(n) +
           "0000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=40000\r\n"
           "END:VEVENT\r\n";
  };
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  writeFile(root_ / "mine" / "inbox" / "four.ics",
            head + series(1) + series(2) + series(3) + series(4) + "END:VCALENDAR\r\n");
  // The control: the same series alone in a file must be read, which shows that it is the sum that
  // is too much and not a single one.
  writeFile(root_ / "mine" / "inbox" / "one.ics", head + series(1) + "END:VCALENDAR\r\n");
  std::vector<Event> read = store_.events(at("2025-01-01T00:00:00Z"), at("2025-01-03T00:00:00Z"));
  // The window holds 1 and 2 January, one date each at 01:00Z from the file with one series. The
  // file of four gives nothing at all, not the dates of those series that would still have fitted.
  ASSERT_EQ(read.size(), 2u);
  for (const Event& event : read) EXPECT_EQ(event.eventIdentifier, "mine/inbox/one");
}

// No fixture is used, because nothing may touch the disk. A store with no root differs from one
// whose folder is merely missing: it does not offer even the implicit local account.
TEST(FileCalendarStore, WithoutARootItHoldsNothingAndTakesNothing) {
  FileCalendarStore store("", &berlin());
  EXPECT_EQ(store.sources(), std::vector<Source>{});
  EXPECT_EQ(store.calendars(), std::vector<Calendar>{});
  EXPECT_EQ(store.defaultCalendarForNewEvents(), std::nullopt);
  Calendar calendar;
  calendar.title = "Tavori!";
  // The source is the very one that an empty store with a root would accept for its first
  // calendar, so the refusal comes from the missing root.
  calendar.source = Source{"local", SourceType::local, "local"};
  EXPECT_FALSE(store.saveCalendar(calendar).ok());
  EXPECT_FALSE(store.lockCalendars().ok());
}

}  // namespace
}  // namespace linux_platform
}  // namespace tavori
