/*
 * Runs event objects given as JSON through the calendar writer and checks what ends up in the
 * event and in a fake store. The path has two steps: mirrorEvent turns the object into fields or
 * refuses it, then writeMirrorEvent puts those fields into the event, saves it and returns an
 * identifier or an error. The system zone reaches the second step alone. The fixture holds the
 * store and the event that one test's writes share, so tests with several rows reset or copy what
 * must not carry over.
 */
#include "native/calendar/mirror_writer.h"

#include <gtest/gtest.h>

#include "fake_calendar_store.h"
#include "unit/test_time.h"

namespace tavori {
namespace {

using testing::FakeCalendarStore;

using testing::zone;

/// An instant with its milliseconds, in UTC.
std::string text(Instant instant) { return date::format("%FT%TZ", instant); }
// Parsing and formatting again gives the expected side the same shape as the actual one, so
// "2025-03-04T08:30:00.5Z" and "2025-03-04T08:30:00.500Z" compare as equal.
std::string text(const char* internetDateTime) { return text(testing::at(internetDateTime)); }

// Turns both outcomes into one string, so a single comparison covers them. A write that
// unexpectedly succeeds shows up as "no error, id event-1" instead of reading a missing error.
std::string errorText(const Expected<std::string, MirrorError>& result) {
  if (!result) return localizedDescription(result.error());
  return "no error, id " + *result;
}

/// Reads the event object and writes it, as the mirror does: an object that does not read is
/// `invalid` before anything is written.
Expected<std::string, MirrorError> writeFromJson(CalendarStore& store, Event& event,
                                                 const Json* object,
                                                 const date::time_zone& systemZone) {
  // The pointer goes on unchecked, so a missing event (null) is refused here in the same way as an
  // object of the wrong shape.
  std::optional<MirrorEvent> fields = mirrorEvent(object);
  // Leaving here keeps the store untouched and guards the dereference on the next line.
  if (!fields) return NativeCalendarError::invalid;
  // The event is changed in place, so callers can inspect it after the call as well as the saved
  // copy.
  return writeMirrorEvent(store, event, *fields, systemZone);
}

// Refusals are compared by this text, since errorText reduces a result to a string.
const std::string invalid{localizedDescription(NativeCalendarError::invalid)};

// GoogleTest builds a new fixture for each test, so nothing carries over from one test to the
// next. Within a test, repeated writes work on the same event and store.
class MirrorWriterTest : public ::testing::Test {
 protected:
  MirrorWriterTest() {
    // The calendar is set here and does not come from the JSON. Later tests check that a write
    // leaves it in place.
    event.calendar =
        Calendar{"calendar-1", "Tavori!", true, Source{"local", SourceType::local, ""}};
  }

  /// Writes the event object given as JSON text (null: no "event" key at all).
  Expected<std::string, MirrorError> write(const char* object,
                                           const char* systemZone = "Europe/Berlin") {
    // A missing event and a JSON null are different inputs. The null Json made here is a mere
    // placeholder, because the next line then passes a null pointer instead of its address.
    Json value = object ? Json::parse(object) : Json();
    return writeFromJson(store, event, object ? &value : nullptr, zone(systemZone));
  }

  FakeCalendarStore store;
  // Passed by reference to the writer, so after write() it holds the written values.
  Event event;
};

// An accepted text needs a full date, a time with seconds and a zone designator. Offsets are
// converted to UTC: 10:30 at +02:00 is 08:30Z, and 03:30:00.5 at -05:00 is 08:30:00.500Z.
TEST(MirrorDate, ParsesInternetDateTimesWithOrWithoutFraction) {
  struct Row {
    Json value;
    // Empty means that the value must be refused.
    std::optional<const char*> instant;
  };
  const Row rows[] = {
      {"2025-03-04T08:30:00Z", "2025-03-04T08:30:00Z"},
      {"2025-03-04T08:30:00.250Z", "2025-03-04T08:30:00.250Z"},
      {"2025-03-04T10:30:00+02:00", "2025-03-04T08:30:00Z"},
      {"2025-03-04T03:30:00.5-05:00", "2025-03-04T08:30:00.500Z"},
      {"2025-03-04", std::nullopt},
      {"2025-03-04T08:30:00", std::nullopt},
      {"2025-03-04T08:30Z", std::nullopt},
      {"2025-02-30T08:30:00Z", std::nullopt},
      {"2025-03-04T08:30:00.Z", std::nullopt},
      {" 2025-03-04T08:30:00Z", std::nullopt},
      {1741077000, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.dump());
    std::optional<Instant> parsed = mirrorDate(&row.value);
    // Stops the test on a mismatch, so inside the next block both optionals are known to hold a
    // value.
    ASSERT_EQ(parsed.has_value(), row.instant.has_value());
    if (parsed) {
      EXPECT_EQ(text(*parsed), text(*row.instant));
    }
  }
  // A null pointer means no value at all, unlike the JSON null in the last row. Both give no
  // instant.
  EXPECT_FALSE(mirrorDate(nullptr));
}

// Some of these refusals depend on the system zone, which mirrorEvent never receives, so they must
// come from writeMirrorEvent, and before it saves. An all-day event needs an end day later than
// its start day, counted in the zone that reads the days.
TEST_F(MirrorWriterTest, RefusesInvalidEventsWithoutSaving) {
  struct Row {
    const char* intent;
    const char* object;
    const char* systemZone = "Europe/Berlin";
  };
  // In the first Berlin row, 22:00Z is 23:00 at +01:00, still 4 March, so no day lies between
  // start and end. In the Apia row the Honolulu days do differ: 22:00Z is noon there, on 30
  // December and on 1 January. That row is refused because the start day has no beginning in Apia.
  const Row rows[] = {
      {.intent = "no event", .object = nullptr},
      {.intent = "an array", .object = "[]"},
      {.intent = "a string", .object = R"("event")"},
      {.intent = "no title",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "a number as title",
       .object =
           R"({"title":5,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "a null title",
       .object =
           R"({"title":null,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "no start", .object = R"({"title":"A","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "no end", .object = R"({"title":"A","start_time":"2025-03-04T08:30:00Z"})"},
      {.intent = "epoch seconds",
       .object = R"({"title":"A","start_time":1741077000,"end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "a date without time",
       .object = R"({"title":"A","start_time":"2025-03-04","end_time":"2025-03-05"})"},
      {.intent = "no zone designator",
       .object =
           R"({"title":"A","start_time":"2025-03-04T08:30:00","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "an impossible date",
       .object =
           R"({"title":"A","start_time":"2025-02-30T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "zero length",
       .object =
           R"({"title":"A","start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T08:30:00Z"})"},
      {.intent = "zero length written with two offsets",
       .object =
           R"({"title":"A","start_time":"2025-03-04T09:30:00+01:00","end_time":"2025-03-04T08:30:00Z"})"},
      {.intent = "end before start",
       .object =
           R"({"title":"A","start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T08:29:59.999Z"})"},
      {.intent = "all-day within one Berlin day",
       .object = R"({"title":"A","all_day":true,"timezone":"Europe/Berlin",
           "start_time":"2025-03-04T00:00:00Z","end_time":"2025-03-04T22:00:00Z"})"},
      // 16:00 UTC on 4 March is 01:00 on 5 March in Tokyo; 14:00 UTC on 5 March is 23:00 there.
      {.intent = "all-day within one Tokyo day, although the UTC days differ",
       .object = R"({"title":"A","all_day":true,"timezone":"Asia/Tokyo",
           "start_time":"2025-03-04T16:00:00Z","end_time":"2025-03-05T14:00:00Z"})"},
      {.intent = "all-day floating within one day of the system zone",
       .object = R"({"title":"A","all_day":true,
           "start_time":"2025-03-04T00:00:00Z","end_time":"2025-03-04T22:00:00Z"})"},
      // 30 December 2011 in Honolulu is a day that Apia, the system zone here, skipped.
      {.intent = "all-day on a day the system zone skipped",
       .object = R"({"title":"A","all_day":true,"timezone":"Pacific/Honolulu",
           "start_time":"2011-12-30T22:00:00Z","end_time":"2012-01-01T22:00:00Z"})",
       .systemZone = "Pacific/Apia"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // A new store for each row ties a stray save to the row that caused it. The fixture's event is
    // not reset.
    store = FakeCalendarStore();
    EXPECT_EQ(errorText(write(row.object, row.systemZone)), invalid);
    EXPECT_TRUE(store.savedEvents.empty());
  }
}

// Timed events keep their instants. All-day events are folded: the calendar days are read in the
// event's zone, or the system's if that is missing or unknown, then start and end are placed where
// those days begin in the system zone, and the event's own zone is dropped.
TEST_F(MirrorWriterTest, WritesDatesZoneAndReminder) {
  struct Row {
    const char* intent;
    const char* object;
    // What the event reads back with; most rows write 08:30 to 09:30 UTC on 4 March 2025.
    const char* start = "2025-03-04T08:30:00Z";
    // For all-day rows this is the first instant of the end day, so the end day itself is not
    // covered. Lengths need not be multiples of 24 hours: Berlin's 29 to 31 March runs from 23:00Z
    // to 22:00Z two days later, 47 hours, and Sao Paulo's 4 November lasts 23.
    const char* end = "2025-03-04T09:30:00Z";
    // Null means that the event must end up with no zone. That covers names which are refused as
    // well as all-day events, even those whose zone was used to read the days.
    const char* zone = nullptr;
    bool allDay = false;
    // Offsets are seconds from the start, negative before it, while the JSON gives minutes before
    // it: 15 becomes -900 and -10 becomes 600. A reminder of 1e308 times 60 exceeds the largest
    // double, about 1.8e308, so it yields no alarm.
    std::vector<double> alarms = {};
    // Changing this alone moves an all-day event. The same Tokyo days, 5 and 6 March, start at
    // 23:00Z the evening before for Berlin and at 05:00Z for New York.
    const char* systemZone = "Europe/Berlin";
  };
  // Every row's event is {"title":"A"} plus the fields shown.
  const Row rows[] = {
      {.intent = "fraction and offsets",
       .object =
           R"({"start_time":"2025-03-04T08:30:00.250Z","end_time":"2025-03-04T10:30:00+01:00"})",
       .start = "2025-03-04T08:30:00.250Z"},
      {.intent = "a known zone",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"America/New_York"})",
       .zone = "America/New_York"},
      {.intent = "an unknown zone leaves the event floating",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"Mars/Olympus_Mons"})"},
      {.intent = "a zone name is no path",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"../../../../etc/passwd"})"},
      // The zone folder's link to this machine's zone would tie the event to whoever reads it.
      {.intent = "localtime is no zone of the database",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"localtime"})"},
      {.intent = "posixrules is no zone of the database",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"posixrules"})"},
      {.intent = "a link of the database is a zone",
       .object = R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z",
           "timezone":"US/Eastern"})",
       .zone = "US/Eastern"},
      {.intent = "a zone that is no string",
       .object =
           R"({"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z","timezone":1})"},
      // 20:00 UTC is 05:00 the next morning in Tokyo: the event moves to 5 and 6 March.
      {.intent = "all-day days are read in the event's zone, east of UTC the next day",
       .object = R"({"all_day":true,"timezone":"Asia/Tokyo",
           "start_time":"2025-03-04T20:00:00Z","end_time":"2025-03-05T20:00:00Z"})",
       .start = "2025-03-04T23:00:00Z",
       .end = "2025-03-05T23:00:00Z",
       .allDay = true},
      {.intent = "all-day without a zone: the system's zone reads the days (Berlin: 4 March)",
       .object = R"({"all_day":true,"timezone":"Nowhere/Special",
           "start_time":"2025-03-04T20:00:00Z","end_time":"2025-03-05T20:00:00Z"})",
       .start = "2025-03-03T23:00:00Z",
       .end = "2025-03-04T23:00:00Z",
       .allDay = true},
      {.intent = "all-day days begin at midnight of the system's zone",
       .object = R"({"all_day":true,"timezone":"Asia/Tokyo",
           "start_time":"2025-03-04T20:00:00Z","end_time":"2025-03-05T20:00:00Z"})",
       .start = "2025-03-05T05:00:00Z",
       .end = "2025-03-06T05:00:00Z",
       .allDay = true,
       .systemZone = "America/New_York"},
      {.intent = "all-day over Berlin's spring change: the end day begins at +02:00",
       .object = R"({"all_day":true,"timezone":"Europe/Berlin",
           "start_time":"2025-03-29T10:00:00Z","end_time":"2025-03-31T10:00:00Z"})",
       .start = "2025-03-28T23:00:00Z",
       .end = "2025-03-30T22:00:00Z",
       .allDay = true},
      // Sao Paulo skipped 00:00-01:00 on 4 November 2018: that day began at 01:00 -02.
      {.intent = "all-day on a day whose midnight the system zone skipped",
       .object = R"({"all_day":true,"timezone":"America/Sao_Paulo",
           "start_time":"2018-11-04T12:00:00Z","end_time":"2018-11-05T12:00:00Z"})",
       .start = "2018-11-04T03:00:00Z",
       .end = "2018-11-05T02:00:00Z",
       .allDay = true,
       .systemZone = "America/Sao_Paulo"},
      {.intent = "all_day 1 is no flag",
       .object =
           R"({"all_day":1,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "reminder 15 is 900 seconds before",
       .object =
           R"({"reminder":15,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})",
       .alarms = {-900}},
      {.intent = "reminder 0 is at the start",
       .object =
           R"({"reminder":0,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})",
       .alarms = {0}},
      {.intent = "a negative reminder is after the start",
       .object =
           R"({"reminder":-10,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})",
       .alarms = {600}},
      {.intent = "reminder 15.0 is whole",
       .object =
           R"({"reminder":15.0,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})",
       .alarms = {-900}},
      {.intent = "reminder 15.5 gives no alarm",
       .object =
           R"({"reminder":15.5,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "reminder as a string gives no alarm",
       .object =
           R"({"reminder":"15","start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "reminder true gives no alarm",
       .object =
           R"({"reminder":true,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
      {.intent = "a reminder whose offset overflows gives no alarm",
       .object =
           R"({"reminder":1e308,"start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // One store per row, because the checks below expect exactly one saved event and one span.
    FakeCalendarStore rowStore;
    // The write changes its event, so each row works on a copy. Otherwise alarms or a zone from
    // one row could hide a failure in the next.
    Event written = event;
    Json object = Json::parse(row.object);
    // Added here to keep the rows short. Without a title each object would be refused.
    object["title"] = "A";
    auto result = writeFromJson(rowStore, written, &object, zone(row.systemZone));

    // Must stop the row on failure, since the next line dereferences the result.
    ASSERT_TRUE(result.ok()) << errorText(result);
    EXPECT_EQ(*result, "event-1");
    EXPECT_EQ(text(written.startDate), text(row.start));
    EXPECT_EQ(text(written.endDate), text(row.end));
    EXPECT_EQ(written.allDay, row.allDay);
    // A null pointer has to become an empty optional before the comparison, because building a
    // std::string from null is undefined.
    EXPECT_EQ(written.timeZone, row.zone ? std::optional<std::string>(row.zone) : std::nullopt);
    std::vector<double> offsets;
    for (const Alarm& alarm : written.alarms) offsets.push_back(alarm.relativeOffset);
    EXPECT_EQ(offsets, row.alarms);
    ASSERT_EQ(rowStore.savedEvents.size(), 1u);
    // The caller's event and the one handed to the store must agree, so no field may be changed
    // after the save.
    EXPECT_EQ(rowStore.savedEvents.front(), written);
    EXPECT_EQ(rowStore.saveSpans, std::vector{Span::futureEvents});
  }
}

// An empty title is accepted, whereas a missing or null one is refused. The JSON "description"
// ends up in the event's notes.
TEST_F(MirrorWriterTest, WritesTitleLocationAndNotes) {
  auto result = write(R"({"title":"","start_time":"2025-03-04T08:30:00Z",
                          "end_time":"2025-03-04T09:30:00Z","location":"Room 4",
                          "description":"Agenda"})");
  ASSERT_TRUE(result.ok()) << errorText(result);
  ASSERT_EQ(store.eventList.size(), 1u);
  const Event& saved = store.eventList.front();
  EXPECT_EQ(saved.title, "");
  EXPECT_EQ(saved.location, "Room 4");
  EXPECT_EQ(saved.notes, "Agenda");
  EXPECT_EQ(saved.calendar.title, "Tavori!");
}

// A write replaces the whole set of fields and does not merge them. Here "location" has the wrong
// type and "description" is null, and both count as left out, so the old values go.
TEST_F(MirrorWriterTest, AnUpdateClearsEveryFieldItLeavesOut) {
  // An identifier set beforehand marks an event that already exists. The write must return this
  // one and not a new one.
  event.eventIdentifier = "event-7";
  event.title = "Before";
  event.allDay = true;
  event.timeZone = "Europe/Berlin";
  event.location = "Room 4";
  event.notes = "Agenda";
  event.alarms = {Alarm{-600}};
  event.recurrenceRules = {RecurrenceRule{}};
  // The store starts with the old version. Reading the first entry after the write therefore shows
  // whether it was replaced: had the save appended a second event, the title would still be
  // "Before".
  store.eventList = {event};

  auto result = write(R"({"title":"After","start_time":"2025-03-04T08:30:00Z",
                          "end_time":"2025-03-04T09:30:00Z","location":5,"description":null})");

  ASSERT_TRUE(result.ok()) << errorText(result);
  EXPECT_EQ(*result, "event-7");
  const Event& saved = store.eventList.front();
  EXPECT_EQ(saved.title, "After");
  EXPECT_FALSE(saved.allDay);
  EXPECT_EQ(saved.timeZone, std::nullopt);
  EXPECT_EQ(saved.location, std::nullopt);
  EXPECT_EQ(saved.notes, std::nullopt);
  EXPECT_TRUE(saved.alarms.empty());
  EXPECT_TRUE(saved.recurrenceRules.empty());
  // The calendar is no part of the JSON, so clearing the omitted fields must not touch it.
  EXPECT_EQ(saved.calendar, event.calendar);
}

// An array is treated like a missing recurrence and removes the rule. An object is handed on, and
// with "Daily" in this spelling the event still has a rule afterwards.
TEST_F(MirrorWriterTest, PassesOnlyARecurrenceObject) {
  RecurrenceRule earlier;
  earlier.frequency = RecurrenceFrequency::weekly;
  earlier.interval = 3;
  struct Row {
    const char* recurrence;
    bool keepsEarlierRule;
  };
  const Row rows[] = {
      {R"(["weekly"])", false},  // no object: the rule goes
      {R"({"repeat":"Daily"})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.recurrence);
    // Put back for each row, because the write before may have removed it from the shared event.
    event.recurrenceRules = {earlier};
    Json object = Json::parse(R"({"title":"A","start_time":"2025-03-04T08:30:00Z",
                                  "end_time":"2025-03-04T09:30:00Z"})");
    object["recurrence"] = Json::parse(row.recurrence);
    ASSERT_TRUE(writeFromJson(store, event, &object, zone("Europe/Berlin")).ok());
    EXPECT_EQ(event.recurrenceRules.empty(), !row.keepsEarlierRule);
  }
}

// The days are folded first and the rule is built from the result, so the order of the two steps
// decides both the day of the month and the end.
TEST_F(MirrorWriterTest, TheRuleOfAnAllDayEventFollowsTheFoldedFloatingDays) {
  // Folded, the event is floating, so "until" ends with 30 June in Berlin, not in Tokyo.
  auto result = write(R"({"title":"A","all_day":true,"timezone":"Asia/Tokyo",
                          "start_time":"2025-01-31T20:00:00Z","end_time":"2025-02-01T20:00:00Z",
                          "recurrence":{"repeat":"monthly","until":"2025-06-30"}})");
  ASSERT_TRUE(result.ok()) << errorText(result);
  ASSERT_EQ(event.recurrenceRules.size(), 1u);
  const RecurrenceRule& rule = event.recurrenceRules.front();
  // 20:00Z on 31 January is 05:00 on 1 February in Tokyo, so the folded event starts on day 1.
  // Read in Berlin, the same instant would still be day 31.
  EXPECT_EQ(rule.daysOfTheMonth, std::vector{1});
  // Checks both layers, the rule's end and the date in it, before the next line dereferences them.
  ASSERT_TRUE(rule.end && rule.end->endDate);
  // The last second of 30 June in Berlin, 23:59:59 at +02:00, is 21:59:59Z. In Tokyo, at +09:00,
  // it would be 14:59:59Z.
  EXPECT_EQ(text(*rule.end->endDate), text("2025-06-30T21:59:59Z"));
}

// The store's message must reach the caller unchanged and not be replaced by the general "invalid"
// text.
TEST_F(MirrorWriterTest, PassesOnTheStoresSaveError) {
  store.failSaveEvent = "The calendar is full.";
  auto result = write(R"({"title":"A","start_time":"2025-03-04T08:30:00Z",
                          "end_time":"2025-03-04T09:30:00Z"})");
  EXPECT_EQ(errorText(result), "The calendar is full.");
  EXPECT_TRUE(store.eventList.empty());
}

// The identifier can be checked only after the save, and the save is not undone. An "invalid"
// result therefore does not prove that the store is unchanged.
TEST_F(MirrorWriterTest, AnEventSavedWithoutIdentifierIsInvalidButStaysSaved) {
  store.nextEventIdentifier = "";
  auto result = write(R"({"title":"A","start_time":"2025-03-04T08:30:00Z",
                          "end_time":"2025-03-04T09:30:00Z"})");
  EXPECT_EQ(errorText(result), invalid);
  EXPECT_EQ(store.savedEvents.size(), 1u);
}

}  // namespace
}  // namespace tavori
