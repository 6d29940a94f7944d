/*
 * Runs calendar commands, given as JSON, against an in-memory store and privacy authority, and
 * checks both the reply and what the store recorded. The fixture's run method parses a request,
 * lends the test's store to the command and turns the result or the error into reply text. Tables
 * put a new fake in place for each row, because a command changes the store; the privacy authority
 * and the count of opened stores last for the whole test. Expected event identifiers depend on
 * what was saved earlier in the same fake.
 */
#include "native/calendar/mirror.h"

#include <gtest/gtest.h>

#include "fake_calendar_store.h"
#include "fake_ports.h"
#include "unit/test_time.h"

namespace tavori {
namespace {

using testing::berlin;
using testing::FakeCalendarStore;
using testing::FakePrivacyAuthority;
using testing::LentStore;

// Builds the reply in the same shape as the fixture's run method does, so whole replies can be
// compared as text.
std::string errorReplyText(NativeCalendarError error) {
  return Json{{"error", localizedDescription(error)}}.dump();
}

// Taken from the descriptions instead of spelled out, so a change of wording does not break the
// tables. The rows tell two errors apart only as far as their descriptions differ.
const std::string invalidReply = errorReplyText(NativeCalendarError::invalid);
const std::string deniedReply = errorReplyText(NativeCalendarError::denied);
const std::string missingReply = errorReplyText(NativeCalendarError::missing);
const std::string unavailableReply = errorReplyText(NativeCalendarError::unavailable);

// Only the event object; the tests splice it into a request after "event":, which is why those
// requests are joined from pieces.
constexpr const char* validEvent =
    R"({"title":"Standup","start_time":"2025-03-04T08:30:00Z","end_time":"2025-03-04T09:30:00Z"})";

Source localSource() { return Source{"local", SourceType::local, "On My Mac"}; }

// Without a source argument the calendar belongs to the local source; pass std::nullopt for one
// that has no source at all.
Calendar calendar(const char* identifier, const char* title, bool writable = true,
                  std::optional<Source> source = localSource()) {
  return Calendar{identifier, title, writable, std::move(source)};
}

// The identifier doubles as the title. The event carries the calendar it is given, and that is
// what decides whether a command may touch it.
Event storedEvent(const char* identifier, const Calendar& calendar) {
  Event event;
  event.eventIdentifier = identifier;
  event.calendar = calendar;
  event.title = identifier;
  event.startDate = testing::at("2025-03-04T08:30:00Z");
  event.endDate = event.startDate + std::chrono::hours{1};
  return event;
}

// Each test gets a fixture of its own, so the privacy statuses and the count of opened stores
// start afresh there, but not between the rows of a table.
class MirrorTest : public ::testing::Test {
 protected:
  // Access is granted by default, so the tests about the store need not mention it; the one about
  // missing access overwrites the status.
  MirrorTest() { privacy.statuses[PrivacyService::calendar] = AuthorizationStatus::authorized; }

  /// The command's reply as the host reads it: the result, or {"error": message}.
  std::string run(const std::string& request) {
    // Captures the fixture, so it must not outlive this call. Every command in the test works on
    // the same fake, which is how one run sees what an earlier one saved.
    CalendarStoreFactory open = [this]() -> std::unique_ptr<CalendarStore> {
      ++storesOpened;
      // The command owns (and drops) the store it opens: it gets a loan of the test's fake.
      return std::make_unique<LentStore>(store);
    };
    auto outcome = mirrorCalendar(mirrorRequest(Json::parse(request)), privacy, open, berlin());
    if (outcome) return outcome->dump();
    return Json{{"error", localizedDescription(outcome.error())}}.dump();
  }

  /// The user's calendar "Home", the product calendar, and a read-only calendar whose title
  /// would pass; one event in each.
  void fillStore() {
    store.sourceList = {localSource()};
    store.calendarList = {home, product, readOnly};
    store.defaultCalendar = home;
    // The order matters: tests reach these events by position, 0 for the user's, 1 for the
    // product's and 2 for the locked one.
    store.eventList = {storedEvent("users", home), storedEvent("mine", product),
                       storedEvent("locked", readOnly)};
  }

  const Calendar home = calendar("calendar-home", "Home");
  const Calendar product = calendar("calendar-product", "Tavori!");
  // Its title would pass in any letter case, so being read-only is the one thing that keeps it
  // from being taken for a product calendar.
  const Calendar readOnly = calendar("calendar-locked", "TAVORI", false);
  FakeCalendarStore store;
  FakePrivacyAuthority privacy;
  int storesOpened = 0;
};

TEST_F(MirrorTest, ActionsAgainstAStoreWithAProductCalendar) {
  struct Row {
    // The counts default to zero, so a row that names neither also asserts that nothing was saved
    // or removed.
    const char* intent;
    std::string json;
    std::string reply;
    std::size_t saved = 0;
    std::size_t removed = 0;
  };
  const std::string event = validEvent;
  // The three "Create" rows with differing ids show the order of the checks. An unknown action
  // still has its id looked up: no id is invalid, an unknown id is missing, and only with a
  // product event in hand is the action itself refused as invalid. Deleting an unknown id differs
  // from updating one, since the wanted state is already reached.
  const Row rows[] = {
      {.intent = "preflight", .json = R"({"action":"preflight"})", .reply = "{}"},
      {.intent = "preflight reads nothing else",
       .json = R"({"action":"preflight","id":5,"event":[]})",
       .reply = "{}"},
      {.intent = "an empty request", .json = "{}", .reply = invalidReply},
      {.intent = "create",
       .json = R"({"action":"create","event":)" + event + "}",
       .reply = R"({"id":"event-1"})",
       .saved = 1},
      {.intent = "create ignores the id",
       .json = R"({"action":"create","id":"users","event":)" + event + "}",
       .reply = R"({"id":"event-1"})",
       .saved = 1},
      {.intent = "create validates the event",
       .json = R"({"action":"create","event":{"title":"A"}})",
       .reply = invalidReply},
      {.intent = "create without event", .json = R"({"action":"create"})", .reply = invalidReply},
      {.intent = "update",
       .json = R"({"action":"update","id":"mine","event":)" + event + "}",
       .reply = R"({"id":"mine"})",
       .saved = 1},
      {.intent = "update validates the event",
       .json = R"({"action":"update","id":"mine","event":5})",
       .reply = invalidReply},
      {.intent = "update without id",
       .json = R"({"action":"update","event":)" + event + "}",
       .reply = invalidReply},
      {.intent = "update with an id that is no string",
       .json = R"({"action":"update","id":7,"event":)" + event + "}",
       .reply = invalidReply},
      {.intent = "update of a gone event creates nothing",
       .json = R"({"action":"update","id":"gone","event":)" + event + "}",
       .reply = missingReply},
      {.intent = "update of the user's own event",
       .json = R"({"action":"update","id":"users","event":)" + event + "}",
       .reply = missingReply},
      {.intent = "update of an event in a read-only calendar",
       .json = R"({"action":"update","id":"locked","event":)" + event + "}",
       .reply = missingReply},
      {.intent = "delete",
       .json = R"({"action":"delete","id":"mine"})",
       .reply = "{}",
       .removed = 1},
      {.intent = "delete of a gone event is done",
       .json = R"({"action":"delete","id":"gone"})",
       .reply = "{}"},
      {.intent = "delete of an empty id finds nothing",
       .json = R"({"action":"delete","id":""})",
       .reply = "{}"},
      {.intent = "delete of the user's own event",
       .json = R"({"action":"delete","id":"users"})",
       .reply = missingReply},
      {.intent = "delete of an event in a read-only calendar",
       .json = R"({"action":"delete","id":"locked"})",
       .reply = missingReply},
      {.intent = "delete without id", .json = R"({"action":"delete"})", .reply = invalidReply},
      {.intent = "Create is no action: without id",
       .json = R"({"action":"Create","event":)" + event + "}",
       .reply = invalidReply},
      {.intent = "Create is no action: with a product event's id",
       .json = R"({"action":"Create","id":"mine","event":)" + event + "}",
       .reply = invalidReply},
      {.intent = "Create is no action: with an unknown id",
       .json = R"({"action":"Create","id":"gone","event":)" + event + "}",
       .reply = missingReply},
      {.intent = "no action, a product event's id",
       .json = R"({"id":"mine"})",
       .reply = invalidReply},
      {.intent = "an action that is no string",
       .json = R"({"action":["delete"],"id":"mine"})",
       .reply = invalidReply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    store = FakeCalendarStore();
    fillStore();
    // Copied before the command runs, to compare the user's and the locked event as whole values
    // afterwards.
    const std::vector<Event> before = store.eventList;

    EXPECT_EQ(run(row.json), row.reply);

    EXPECT_TRUE(store.savedCalendars.empty());
    EXPECT_EQ(store.savedEvents.size(), row.saved);
    EXPECT_EQ(store.removedEvents.size(), row.removed);
    // These loops pass when nothing was recorded; the counts above are what demand that a call
    // took place.
    for (Span span : store.saveSpans) EXPECT_EQ(span, Span::futureEvents);
    for (Span span : store.removeSpans) EXPECT_EQ(span, Span::futureEvents);
    for (const Event& saved : store.savedEvents) EXPECT_EQ(saved.calendar, product);
    // The user's events are never touched, and no operation lists the store's events.
    EXPECT_EQ(store.eventWithIdentifier("users"), before[0]);
    // The locked event is the third one fillStore adds, hence index 2.
    EXPECT_EQ(store.eventWithIdentifier("locked"), before[2]);
    EXPECT_TRUE(store.windowsQueried.empty());
    EXPECT_TRUE(privacy.requests.empty());
  }
}

TEST_F(MirrorTest, WithoutFullAccessNothingIsReadOrOpened) {
  fillStore();
  using enum AuthorizationStatus;
  // The last status is built from a bare number instead of a name, and must be denied like the
  // named ones. Write-only access is not enough either, even for a create.
  const AuthorizationStatus statuses[] = {notDetermined, restricted, denied, writeOnly,
                                          AuthorizationStatus{7}};
  // The empty request would be invalid if access were granted. Here it must be denied, which shows
  // that access is checked before the request is judged.
  const std::string requests[] = {R"({"action":"preflight"})", "{}",
                                  R"({"action":"delete","id":"mine"})",
                                  std::string(R"({"action":"create","event":)") + validEvent + "}"};
  for (AuthorizationStatus status : statuses) {
    for (const std::string& request : requests) {
      // A scoped enumeration does not turn into a number by itself, so the status is cast for the
      // message.
      SCOPED_TRACE(std::to_string(static_cast<long long>(status)) + " " + request);
      privacy.statuses[PrivacyService::calendar] = status;
      EXPECT_EQ(run(request), deniedReply);
    }
  }
  // Covers all 20 runs above, five statuses with four requests each: the factory was not called
  // once.
  EXPECT_EQ(storesOpened, 0);
  // A status that is not yet determined is answered with a denial too; the command does not ask
  // the user for access.
  EXPECT_TRUE(privacy.requests.empty());
  EXPECT_TRUE(store.identifiersLookedUp.empty());
  EXPECT_TRUE(store.savedEvents.empty());
  EXPECT_TRUE(store.removedEvents.empty());
}

TEST_F(MirrorTest, EachRunOpensAStoreOfItsOwn) {
  fillStore();
  EXPECT_EQ(run(R"({"action":"preflight"})"), "{}");
  EXPECT_EQ(run(R"({"action":"delete","id":"gone"})"), "{}");
  // Counts calls of the factory, not stores in existence: each command asks for a store anew and
  // keeps none for the next.
  EXPECT_EQ(storesOpened, 2);
}

TEST_F(MirrorTest, AFactoryThatGivesNoStoreIsUnavailable) {
  // The fixture's own factory always lends a store, so this test calls mirrorCalendar directly.
  // The request is a preflight, which needs nothing from the store and still has to fail without
  // one.
  CalendarStoreFactory none = [] { return std::unique_ptr<CalendarStore>(); };
  auto outcome = mirrorCalendar(mirrorRequest(Json::parse(R"({"action":"preflight"})")), privacy,
                                none, berlin());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(localizedDescription(outcome.error()),
            localizedDescription(NativeCalendarError::unavailable));
}

TEST_F(MirrorTest, ANewProductCalendarGoesToThePreferredSource) {
  // Several sources share a title or differ from it only in case, type or a trailing space, so
  // each row can vary one condition of the choice.
  const Source iCloud{"icloud", SourceType::calDAV, "iCloud"};
  const Source shouting{"shouting", SourceType::calDAV, "ICLOUD"};
  const Source work{"work", SourceType::calDAV, "Work"};
  const Source spaced{"spaced", SourceType::calDAV, "iCloud "};
  const Source exchange{"exchange", SourceType::exchange, "iCloud"};
  const Source local{"local", SourceType::local, "On My Mac"};
  const Source otherLocal{"local-2", SourceType::local, "Other"};
  const Source subscribed{"subscribed", SourceType::subscribed, "Holidays"};
  struct Row {
    const char* intent;
    std::vector<Source> sources;
    std::optional<Calendar> defaultCalendar = {};
    std::optional<const char*> chosen;  // none: `unavailable`
  };
  // The choice goes in steps: the first CalDAV source titled iCloud in any case, else the first
  // local source, else the source of the default calendar. In the "must be CalDAV" row the
  // Exchange source is passed over despite its title, and local-2 wins over local because it is
  // listed earlier.
  const Row rows[] = {
      {.intent = "iCloud wins over a local source listed first",
       .sources = {local, work, iCloud},
       .chosen = "icloud"},
      {.intent = "iCloud in any letter case", .sources = {local, shouting}, .chosen = "shouting"},
      {.intent = "the first iCloud source", .sources = {shouting, iCloud}, .chosen = "shouting"},
      {.intent = "another CalDAV title, or a trailing space, is no iCloud",
       .sources = {work, spaced, local},
       .chosen = "local"},
      {.intent = "iCloud must be CalDAV",
       .sources = {exchange, otherLocal, local},
       .chosen = "local-2"},
      {.intent = "else the default calendar's source",
       .sources = {work, subscribed},
       .defaultCalendar = calendar("calendar-work", "Work", true, work),
       .chosen = "work"},
      {.intent = "a default calendar without source",
       .sources = {work},
       .defaultCalendar = calendar("calendar-x", "X", true, std::nullopt),
       .chosen = std::nullopt},
      {.intent = "no usable source and no default calendar",
       .sources = {work, exchange},
       .chosen = std::nullopt},
      {.intent = "no sources at all", .sources = {}, .chosen = std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    store = FakeCalendarStore();
    store.sourceList = row.sources;
    store.defaultCalendar = row.defaultCalendar;
    // Only the user's calendar exists, so every row has to create the product calendar.
    store.calendarList = {calendar("calendar-home", "Home")};

    std::string reply = run(std::string(R"({"action":"create","event":)") + validEvent + "}");

    if (!row.chosen) {
      EXPECT_EQ(reply, unavailableReply);
      // Without a source the command stops before it saves anything, so no calendar is left
      // behind.
      EXPECT_TRUE(store.savedCalendars.empty());
      EXPECT_TRUE(store.savedEvents.empty());
      continue;
    }
    // A calendar was saved before the event, so the fake numbers the event 2; where the product
    // calendar already exists, the first new event is event-1.
    EXPECT_EQ(reply, R"({"id":"event-2"})");
    ASSERT_EQ(store.savedCalendars.size(), 1u);
    const Calendar& created = store.savedCalendars.front();
    EXPECT_EQ(created.title, "Tavori!");
    ASSERT_TRUE(created.source);
    // Compared by identifier, since titles repeat among the sources.
    EXPECT_EQ(created.source->identifier, *row.chosen);
    ASSERT_EQ(store.savedEvents.size(), 1u);
    EXPECT_EQ(store.savedEvents.front().calendar, created);
  }
}

TEST_F(MirrorTest, AdoptsAWritableCalendarWhoseTitlePasses) {
  struct Row {
    const char* title;
    bool writable = true;
    bool adopted;
  };
  // Only letter case and the final exclamation mark may vary. A space at either end, a second mark
  // or a missing letter makes it someone else's calendar, and so does being read-only, even with
  // the exact title.
  const Row rows[] = {
      {.title = "Tavori!", .adopted = true},
      {.title = "tavori!", .adopted = true},
      {.title = "TAVORI!", .adopted = true},
      {.title = "Tavori", .adopted = true},
      {.title = "tAvOrI", .adopted = true},
      {.title = "Tavori!", .writable = false, .adopted = false},
      {.title = "Tavori! ", .adopted = false},
      {.title = " Tavori", .adopted = false},
      {.title = "My Tavori", .adopted = false},
      {.title = "Tavori!!", .adopted = false},
      {.title = "Tavor", .adopted = false},
      {.title = "", .adopted = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.title + "\"" + (row.writable ? "" : " read-only"));
    store = FakeCalendarStore();
    store.sourceList = {localSource()};
    const Calendar existing = calendar("calendar-existing", row.title, row.writable);
    store.calendarList = {existing};

    // A success reply starts with {"id", which puts the quoted key at position 1. An error reply
    // does not contain it, and find returns npos.
    ASSERT_EQ(run(std::string(R"({"action":"create","event":)") + validEvent + "}").find("\"id\""),
              1u);
    ASSERT_EQ(store.savedEvents.size(), 1u);
    if (row.adopted) {
      EXPECT_TRUE(store.savedCalendars.empty());
      EXPECT_EQ(store.savedEvents.front().calendar, existing);
    } else {
      // The check that a calendar was saved matters for the read-only row: there the old and the
      // new calendar are both titled "Tavori!", so the title alone could not tell them apart.
      ASSERT_EQ(store.savedCalendars.size(), 1u);
      EXPECT_EQ(store.savedEvents.front().calendar.title, "Tavori!");
    }
  }
}

TEST_F(MirrorTest, OfTwoProductCalendarsTheFirstReceivesAndBothAreServed) {
  const Calendar first = calendar("calendar-first", "tavori");
  const Calendar second = calendar("calendar-second", "Tavori!");
  store.sourceList = {localSource()};
  store.calendarList = {calendar("calendar-home", "Home"), first, second};
  // Both events lie in the second calendar, the one that receives no new events, so updating and
  // deleting them shows that it is still served.
  store.eventList = {storedEvent("old", second), storedEvent("older", second)};

  EXPECT_EQ(run(std::string(R"({"action":"create","event":)") + validEvent + "}"),
            R"({"id":"event-1"})");
  // Saved events pile up over the runs of a test, so the latest is at the back.
  EXPECT_EQ(store.savedEvents.back().calendar, first);
  EXPECT_EQ(run(std::string(R"({"action":"update","id":"old","event":)") + validEvent + "}"),
            R"({"id":"old"})");
  // An update leaves the event in its own calendar; it is not moved to the first one.
  EXPECT_EQ(store.savedEvents.back().calendar, second);
  EXPECT_EQ(run(R"({"action":"delete","id":"older"})"), "{}");
  EXPECT_TRUE(store.savedCalendars.empty());
}

TEST_F(MirrorTest, ACalendarCreatedForAnInvalidEventStaysAndIsReused) {
  store.sourceList = {localSource()};
  // The event has a title but no times. The calendar is found or created before the event is
  // judged, so this request fails and still leaves a calendar behind.
  EXPECT_EQ(run(R"({"action":"create","event":{"title":"No dates"}})"), invalidReply);
  ASSERT_EQ(store.savedCalendars.size(), 1u);
  EXPECT_EQ(store.savedCalendars.front().title, "Tavori!");
  EXPECT_TRUE(store.savedEvents.empty());

  EXPECT_EQ(run(std::string(R"({"action":"create","event":)") + validEvent + "}"),
            R"({"id":"event-2"})");
  // Still one: the second create found the calendar that the failed one had saved, and did not add
  // another.
  EXPECT_EQ(store.savedCalendars.size(), 1u);
  EXPECT_EQ(store.savedEvents.front().calendar, store.savedCalendars.front());
}

TEST_F(MirrorTest, FindsAndCreatesTheProductCalendarUnderTheStoresLock) {
  store.sourceList = {localSource()};
  const std::string create = std::string(R"({"action":"create","event":)") + validEvent + "}";
  EXPECT_EQ(run(create), R"({"id":"event-2"})");
  EXPECT_EQ(run(create), R"({"id":"event-3"})");
  // One entry for each time the calendars were listed, telling whether the lock was held. Two
  // creates give two entries; a look outside the lock would add a false one. Without the lock, two
  // commands could both find no calendar and both create one.
  EXPECT_EQ(store.calendarListsLocked, (std::vector<bool>{true, true}));
  // One entry only, because the second create finds the calendar saved by the first.
  EXPECT_EQ(store.savedCalendarsLocked, std::vector<bool>{true});
  EXPECT_FALSE(store.locked);  // released once the calendar is known
}

TEST_F(MirrorTest, DeletingTwiceSucceedsTwice) {
  fillStore();
  // Index 1 is the product's event. Giving it a rule makes it a repeating event, so the span
  // passed to the removal matters.
  store.eventList[1].recurrenceRules = {RecurrenceRule{}};
  EXPECT_EQ(run(R"({"action":"delete","id":"mine"})"), "{}");
  EXPECT_EQ(run(R"({"action":"delete","id":"mine"})"), "{}");
  // The second delete found nothing and did not reach the store's removal, yet it replied with
  // success as well.
  ASSERT_EQ(store.removedEvents.size(), 1u);
  EXPECT_EQ(store.removeSpans, std::vector{Span::futureEvents});
  EXPECT_EQ(store.eventList.size(), 2u);
}

TEST_F(MirrorTest, PassesOnTheStoresErrors) {
  using Store = FakeCalendarStore;
  struct Row {
    const char* intent;
    std::string request;
    bool productCalendarExists = true;
    // A pointer to the fake's member that holds the failure text, so each row can arm a different
    // operation and the loop needs no branch.
    std::optional<std::string> Store::*failure;
  };
  const std::string create = std::string(R"({"action":"create","event":)") + validEvent + "}";
  const Row rows[] = {
      {.intent = "saving the new calendar",
       .request = create,
       .productCalendarExists = false,
       .failure = &Store::failSaveCalendar},
      {.intent = "taking the calendars' lock",
       .request = create,
       .productCalendarExists = false,
       .failure = &Store::failLock},
      {.intent = "saving a new event", .request = create, .failure = &Store::failSaveEvent},
      {.intent = "saving an update",
       .request = std::string(R"({"action":"update","id":"mine","event":)") + validEvent + "}",
       .failure = &Store::failSaveEvent},
      {.intent = "removing",
       .request = R"({"action":"delete","id":"mine"})",
       .failure = &Store::failRemoveEvent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    store = FakeCalendarStore();
    fillStore();
    // Leaves only the user's calendar, so that a create has to take the lock and save a new
    // calendar, the two steps these rows make fail.
    if (!row.productCalendarExists) store.calendarList = {home};
    // Member access binds tighter than the pointer-to-member operator, so this reads as
    // store.*(row.failure).
    store.*row.failure = "The operation couldn’t be completed. (disk full)";
    // The store's text has to arrive word for word, including the typographic apostrophe, and not
    // be replaced by one of the command's own descriptions.
    const std::string expected =
        Json{{"error", "The operation couldn’t be completed. (disk full)"}}.dump();
    EXPECT_EQ(run(row.request), expected);
    EXPECT_TRUE(store.savedEvents.empty());
    EXPECT_TRUE(store.removedEvents.empty());
  }
}

TEST(IsTavoriCalendar, MatchesTheWholeTitleInAnyLetterCase) {
  for (const char* title : {"Tavori!", "Tavori", "TAVORI!", "tavori", "tAVORi!"}) {
    SCOPED_TRACE(title);
    EXPECT_TRUE(isTavoriCalendar(title));
  }
  for (const char* title : {"Tavori! ", " Tavori", "Tavori!!", "Tavori?", "My Tavori",
                            "Tavori! Work", "Tavor", "", "TAVORİ", "Tavorı"}) {
    SCOPED_TRACE(title);
    EXPECT_FALSE(isTavoriCalendar(title));
  }
}

}  // namespace
}  // namespace tavori
