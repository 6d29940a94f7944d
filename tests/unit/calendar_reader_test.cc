/*
 * Exercises calendar reading at two levels: whole replies, from request window to streamed JSON,
 * and the text of single event records. For a whole reply, access is judged first, then the
 * window, and only then is the store queried and its events written in the order it gives them. A
 * fake privacy authority and a fake store supply the inputs and note what was asked of them. A
 * store that splits its result into parts of differing speed shows that the number of workers does
 * not change the reply, and how a record that cannot be written affects it.
 */
#include "native/calendar/calendar_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

// Sets no location or notes, and gives the event its own time zone, so the system zone does not
// show in its record. Tests of the fallbacks start from a plain Event instead.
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

// Runs one complete reply and parses it. Json::parse throws on malformed text, so a reply that was
// cut short fails the calling test here. To look at such a reply, use the raw streamed text
// instead.
Json read(FakeCalendarStore& store, const Json& request,
          AuthorizationStatus status = AuthorizationStatus::authorized, unsigned workers = 1) {
  FakePrivacyAuthority privacy;
  privacy.statuses[PrivacyService::calendar] = status;
  // A prompt would be answered with access. Code that wrongly asked would thus get through in the
  // refusal tests, besides being caught by the check on requests below.
  privacy.answers[PrivacyService::calendar] = AuthorizationStatus::authorized;
  std::string text = testing::streamedReply("events", [&](RecordsReply& records) {
    return calendarReply(calendarWindow(request), privacy, store, berlin(), workers, records);
  });
  EXPECT_TRUE(privacy.requests.empty()) << "a read never prompts";
  return Json::parse(text);
}

/// The record's text; "unwritable" when it has none.
std::string record(const Event& event, const date::time_zone& systemZone) {
  std::string text;
  return appendEventRecord(text, event, systemZone) ? text : "unwritable";
}

TEST(CalendarReader, WindowRules) {
  const Json windowError = errorReply(calendarWindowError);
  const Json empty = {{"events", Json::array()}};
  struct Row {
    const char* intent;
    Json request;
    Json reply;
  };
  // The window must end after it starts and span at most 366 days. 2024 is a leap year, so 1
  // January 2024 to 1 January 2025 is exactly 366 days. The row with offsets has the same length:
  // 01:00+01:00 is 00:00Z on 1 January 2024, and 23:00-01:00 on 31 December is 00:00Z on 1 January
  // 2025. Lengths are taken between instants, not between the written clock times.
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
    // The expected reply doubles as the flag for acceptance: an accepted window queries the store
    // once, and a refused one must be turned away before the store is touched.
    EXPECT_EQ(store.windowsQueried.size(), row.reply == empty ? 1u : 0u);
  }
}

// The bad window yields the access error rather than the window error, which shows the order of
// the two checks. The good window shows that access is refused on its own account.
TEST(CalendarReader, AccessIsCheckedBeforeTheWindow) {
  const Json badWindow = {{"start", "2025-01-01T00:00:00.000Z"}, {"end", 3}};
  const Json goodWindow = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-02-01T00:00:00Z"}};
  for (long long status : {0LL, 1LL, 2LL, 4LL, 7LL}) {
    SCOPED_TRACE(status);
    FakeCalendarStore store;
    // Lies inside the good window, so if the access check let the read through, the event would
    // show up in the reply.
    store.eventList.push_back(event("a", "2025-01-10T10:00:00Z", "2025-01-10T11:00:00Z"));
    EXPECT_EQ(read(store, badWindow, AuthorizationStatus{status}), errorReply(calendarAccessError));
    EXPECT_EQ(read(store, goodWindow, AuthorizationStatus{status}),
              errorReply(calendarAccessError));
    EXPECT_TRUE(store.windowsQueried.empty());
  }
}

TEST(CalendarReader, AsksTheStoreForTheWindowAndKeepsItsOrder) {
  FakeCalendarStore store;
  // "late" stands before "early" to show that the reply follows the store and is not sorted by
  // start time. "outside" begins after the window's end and must not appear.
  store.eventList = {event("late", "2025-01-20T10:00:00Z", "2025-01-20T11:00:00Z"),
                     event("early", "2025-01-05T10:00:00Z", "2025-01-05T11:00:00Z"),
                     event("outside", "2025-03-05T10:00:00Z", "2025-03-05T11:00:00Z")};
  Json reply = read(store, {{"action", "read"},
                            {"start", "2025-01-01T01:00:00+01:00"},
                            {"end", "2025-02-01T00:00:00Z"}});
  ASSERT_EQ(store.windowsQueried.size(), 1u);
  // The window reaches the store as instants: 01:00+01:00 in the request arrives as 00:00Z.
  EXPECT_EQ(store.windowsQueried[0].first, at("2025-01-01T00:00:00Z"));
  EXPECT_EQ(store.windowsQueried[0].second, at("2025-02-01T00:00:00Z"));
  ASSERT_EQ(reply["events"].size(), 2u);
  EXPECT_EQ(reply["events"][0]["id"], "late");
  EXPECT_EQ(reply["events"][1]["id"], "early");
}

/// A store whose reads come in parts of uneven sizes (some empty), the earlier parts slower, so
/// that on several workers the parts finish out of order.
struct PartedStore : FakeCalendarStore {
  std::vector<EventRead> eventReads(Instant start, Instant end) override {
    std::vector<Event> found = events(start, end);
    std::vector<EventRead> reads;
    // The step adds the old size to at before choosing the next size, so sizes run 0, 1, 2, 3, 0
    // and so on. Two events give three parts: an empty one, the first event, then the second.
    // Because the condition is <=, even an empty result yields parts, though empty ones.
    for (std::size_t at = 0, size = 0; at <= found.size(); at += size, size = (size + 1) % 4) {
      // Only the end needs clamping, since the loop condition already keeps at within the list.
      // The last part may come out shorter than its size.
      std::vector<Event> part(found.begin() + at,
                              found.begin() + std::min(found.size(), at + size));
      // Counts the events from this part onward. With 60 events the first part sleeps 1200
      // microseconds and a part at the very end not at all, so later parts tend to overtake
      // earlier ones.
      int delay = static_cast<int>(found.size() - at);
      // Captured by value, because the read runs after this loop step is over, possibly on another
      // thread.
      reads.push_back([part, delay] {
        std::this_thread::sleep_for(std::chrono::microseconds(20 * delay));
        return part;
      });
    }
    return reads;
  }
};

TEST(CalendarReader, PartsReadOnSeveralWorkersKeepTheStoresOrder) {
  PartedStore store;
  for (int i = 0; i < 60; ++i) {
    // Days cycle from 10 to 29, so they need no zero padding and stay inside the January window.
    // Event e20 falls on day 10 again, like e0.
    std::string day = std::to_string(10 + i % 20);
    store.eventList.push_back(event("e" + std::to_string(i), "2025-01-" + day + "T10:00:00Z",
                                    "2025-01-" + day + "T11:00:00Z"));
  }
  const Json window = {
      {"action", "read"}, {"start", "2025-01-01T00:00:00Z"}, {"end", "2025-02-01T00:00:00Z"}};
  // The reply from one worker is the yardstick for the others. Its count and last id are checked
  // first, so that the comparison cannot pass on two equally incomplete replies.
  Json alone = read(store, window, AuthorizationStatus::authorized, 1);
  ASSERT_EQ(alone["events"].size(), 60u);
  EXPECT_EQ(alone["events"][59]["id"], "e59");
  for (unsigned workers : {2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(read(store, window, AuthorizationStatus::authorized, workers), alone);
  }
}

TEST(CalendarReader, ARecordThatCannotBeWrittenSpoilsTheReply) {
  // In the first part: nothing has gone out, so the writer's fallback reply goes instead. In a
  // later part: the parts before it are on their way, and the reply is cut short so that it
  // never parses.
  FakePrivacyAuthority privacy;
  privacy.statuses[PrivacyService::calendar] = AuthorizationStatus::authorized;
  const Json window = {{"start", "2025-01-01T00:00:00Z"}, {"end", "2025-02-01T00:00:00Z"}};
  Event bad = event("bad", "2025-01-10T10:00:00Z", "2025-01-10T11:00:00Z");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so this title
  // cannot be written as JSON text.
  bad.title = "\xC3\x28";
  Event good = event("good", "2025-01-11T10:00:00Z", "2025-01-11T11:00:00Z");
  for (unsigned workers : {1u, 2u}) {
    SCOPED_TRACE(workers);
    // Returns the raw text, as a cut reply cannot go through read(). PartedStore matters here: it
    // puts the two events into separate parts, so with {good, bad} the good record goes out before
    // the bad one is met.
    auto text = [&](std::vector<Event> events) {
      PartedStore store;
      store.eventList = std::move(events);
      return testing::streamedReply("events", [&](RecordsReply& records) {
        return calendarReply(calendarWindow(window), privacy, store, berlin(), workers, records);
      });
    };
    EXPECT_EQ(text({bad, good}), fallbackReply);
    std::string cut = text({good, bad});
    EXPECT_TRUE(cut.starts_with(R"({"events":[{"all_day":false)")) << cut;
    // The third argument turns exceptions off, so broken text gives a discarded value that can be
    // tested instead of a throw.
    EXPECT_TRUE(Json::parse(cut, nullptr, false).is_discarded()) << cut;
  }
}

TEST(CalendarReader, RecordOfAZonedEvent) {
  // 09:30 in Berlin in winter is 08:30 UTC.
  Event dentist = event("E1", "2025-01-15T09:30:00+01:00", "2025-01-15T10:15:00.750+01:00");
  dentist.location = "Praxis Dr. Weiß";
  dentist.notes = "Bring the card";
  EXPECT_EQ(
      record(dentist, zone("Asia/Tokyo")),
      R"({"all_day":false,"calendar":"Home","description":"Bring the card",)"
      R"("end_time":"2025-01-15T09:15:00Z","id":"E1","location":"Praxis Dr. Weiß",)"
      R"("start_time":"2025-01-15T08:30:00Z","timezone":"Europe\/Berlin","title":"Dentist"})");
}

// Fields left unset still appear in the record: the title becomes "Untitled event", the id,
// location and description become "", and the time zone is the system's. An all-day event keeps
// its start and end as UTC instants and is not reduced to dates.
TEST(CalendarReader, RecordFallbacks) {
  Event bare;
  bare.calendar.title = "Work";
  bare.startDate = at("2025-06-01T22:00:00Z");
  bare.endDate = at("2025-06-02T22:00:00Z");
  bare.allDay = true;
  EXPECT_EQ(Json::parse(record(bare, zone("America/New_York"))),
            (Json{{"all_day", true},
                  {"calendar", "Work"},
                  {"description", ""},
                  {"end_time", "2025-06-02T22:00:00Z"},
                  {"id", ""},
                  {"location", ""},
                  {"start_time", "2025-06-01T22:00:00Z"},
                  {"timezone", "America/New_York"},
                  {"title", "Untitled event"}}));

  // A title that is set but empty stays "": the placeholder stands in only for a missing one. The
  // zone, still unset, now follows the other system zone passed in.
  bare.title = "";
  bare.notes = "";
  Json written = Json::parse(record(bare, berlin()));
  EXPECT_EQ(written["title"], "");
  EXPECT_EQ(written["timezone"], "Europe/Berlin");
}

}  // namespace
}  // namespace tavori
