#include "native/calendar/calendar_reader.h"

#include <gtest/gtest.h>

#include "native/core/reply.h"
#include "unit/fake_calendar_store.h"
#include "unit/fake_ports.h"
#include "unit/test_replies.h"
#include "unit/test_time.h"

namespace tavori {
namespace {

using testing::FakeCalendarStore;
using testing::FakePrivacyAuthority;

using testing::at;
using testing::berlin;
using testing::zone;

Event event(std::string identifier, std::string_view start, std::string_view end) {
  Event made;
  made.eventIdentifier = std::move(identifier);
  made.calendar.title = "Home";
  made.title = "Dentist";
  made.startDate = at(start);
  made.endDate = at(end);
  made.timeZone = "Europe/Berlin";
  return made;
}

Json read(FakeCalendarStore& store, const Json& request,
          AuthorizationStatus status = AuthorizationStatus::authorized) {
  FakePrivacyAuthority privacy;
  privacy.statuses[PrivacyService::calendar] = status;
  privacy.answers[PrivacyService::calendar] = AuthorizationStatus::authorized;
  Json reply = testing::replyOf(calendarReply(calendarWindow(request), privacy, store, berlin()));
  EXPECT_TRUE(privacy.requests.empty()) << "a read never prompts";
  return reply;
}

TEST(CalendarReader, WindowRules) {
  const Json windowError = errorReply(calendarWindowError);
  const Json empty = {{"events", Json::array()}};
  struct Row {
    const char* intent;
    Json request;
    Json reply;
  };
  const Row rows[] = {
      {.intent = "exactly 366 days is accepted",
       .request = {{"start", "2024-01-01T00:00:00Z"}, {"end", "2025-01-01T00:00:00Z"}},
       .reply = empty},
      {.intent = "one second more is refused",
       .request = {{"start", "2024-01-01T00:00:00Z"}, {"end", "2025-01-01T00:00:01Z"}},
       .reply = windowError},
      {.intent = "366 days measured across offsets",
       .request = {{"start", "2024-01-01T01:00:00+01:00"}, {"end", "2024-12-31T23:00:00-01:00"}},
       .reply = empty},
      {.intent = "an end equal to the start",
       .request = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-01-01T00:00:00Z"}},
       .reply = windowError},
      {.intent = "the same instant written twice",
       .request = {{"start", "2025-01-01T01:00:00+01:00"}, {"end", "2025-01-01T00:00:00Z"}},
       .reply = windowError},
      {.intent = "an end before the start",
       .request = {{"start", "2025-01-02T00:00:00Z"}, {"end", "2025-01-01T00:00:00Z"}},
       .reply = windowError},
      {.intent = "one second is enough",
       .request = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-01-01T00:00:01Z"}},
       .reply = empty},
      {.intent = "fractional seconds in the start",
       .request = {{"start", "2025-01-01T00:00:00.000Z"}, {"end", "2025-01-02T00:00:00Z"}},
       .reply = windowError},
      {.intent = "fractional seconds in the end",
       .request = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-01-02T00:00:00.5Z"}},
       .reply = windowError},
      {.intent = "no zone designator",
       .request = {{"start", "2025-01-01T00:00:00"}, {"end", "2025-01-02T00:00:00Z"}},
       .reply = windowError},
      {.intent = "a date without a time",
       .request = {{"start", "2025-01-01"}, {"end", "2025-01-02T00:00:00Z"}},
       .reply = windowError},
      {.intent = "numbers instead of strings",
       .request = {{"start", 1735689600}, {"end", 1735776000}},
       .reply = windowError},
      {.intent = "no end", .request = {{"start", "2025-01-01T00:00:00Z"}}, .reply = windowError},
      {.intent = "no start", .request = {{"end", "2025-01-01T00:00:00Z"}}, .reply = windowError},
      {.intent = "an empty request", .request = Json::object(), .reply = windowError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    FakeCalendarStore store;
    EXPECT_EQ(read(store, row.request), row.reply);
    EXPECT_EQ(store.windowsQueried.size(), row.reply == empty ? 1u : 0u);
  }
}

TEST(CalendarReader, AccessIsCheckedBeforeTheWindow) {
  const Json badWindow = {{"start", "2025-01-01T00:00:00.000Z"}, {"end", 3}};
  const Json goodWindow = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-02-01T00:00:00Z"}};
  for (long long status : {0LL, 1LL, 2LL, 4LL, 7LL}) {
    SCOPED_TRACE(status);
    FakeCalendarStore store;
    store.eventList.push_back(event("a", "2025-01-10T10:00:00Z", "2025-01-10T11:00:00Z"));
    EXPECT_EQ(read(store, badWindow, AuthorizationStatus{status}), errorReply(calendarAccessError));
    EXPECT_EQ(read(store, goodWindow, AuthorizationStatus{status}),
              errorReply(calendarAccessError));
    EXPECT_TRUE(store.windowsQueried.empty());
  }
}

TEST(CalendarReader, AsksTheStoreForTheWindowAndKeepsItsOrder) {
  FakeCalendarStore store;
  store.eventList = {event("late", "2025-01-20T10:00:00Z", "2025-01-20T11:00:00Z"),
                     event("early", "2025-01-05T10:00:00Z", "2025-01-05T11:00:00Z"),
                     event("outside", "2025-03-05T10:00:00Z", "2025-03-05T11:00:00Z")};
  Json reply = Json::parse(*serializeReply(read(store, {{"action", "read"},
                                                        {"start", "2025-01-01T01:00:00+01:00"},
                                                        {"end", "2025-02-01T00:00:00Z"}})));
  ASSERT_EQ(store.windowsQueried.size(), 1u);
  EXPECT_EQ(store.windowsQueried[0].first, at("2025-01-01T00:00:00Z"));
  EXPECT_EQ(store.windowsQueried[0].second, at("2025-02-01T00:00:00Z"));
  ASSERT_EQ(reply["events"].size(), 2u);
  EXPECT_EQ(reply["events"][0]["id"], "late");
  EXPECT_EQ(reply["events"][1]["id"], "early");
}

TEST(CalendarReader, RecordOfAZonedEvent) {
  // 09:30 in Berlin in winter is 08:30 UTC.
  Event dentist = event("E1", "2025-01-15T09:30:00+01:00", "2025-01-15T10:15:00.750+01:00");
  dentist.location = "Praxis Dr. Weiß";
  dentist.notes = "Bring the card";
  EXPECT_EQ(
      serializeReply(eventRecord(dentist, zone("Asia/Tokyo"))),
      R"({"all_day":false,"calendar":"Home","description":"Bring the card",)"
      R"("end_time":"2025-01-15T09:15:00Z","id":"E1","location":"Praxis Dr. Weiß",)"
      R"("start_time":"2025-01-15T08:30:00Z","timezone":"Europe\/Berlin","title":"Dentist"})");
}

TEST(CalendarReader, RecordFallbacks) {
  Event bare;
  bare.calendar.title = "Work";
  bare.startDate = at("2025-06-01T22:00:00Z");
  bare.endDate = at("2025-06-02T22:00:00Z");
  bare.allDay = true;
  Json record = eventRecord(bare, zone("America/New_York"));
  EXPECT_EQ(record, (Json{{"all_day", true},
                          {"calendar", "Work"},
                          {"description", ""},
                          {"end_time", "2025-06-02T22:00:00Z"},
                          {"id", ""},
                          {"location", ""},
                          {"start_time", "2025-06-01T22:00:00Z"},
                          {"timezone", "America/New_York"},
                          {"title", "Untitled event"}}));

  bare.title = "";
  bare.notes = "";
  EXPECT_EQ(eventRecord(bare, berlin())["title"], "");
  EXPECT_EQ(eventRecord(bare, berlin())["timezone"], "Europe/Berlin");
}

}  // namespace
}  // namespace tavori
