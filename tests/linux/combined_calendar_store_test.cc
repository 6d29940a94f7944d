// The desktop store beside the vdir folders: store order, which store an identifier reaches,
// and a desktop store that is absent. The desktop store's own behaviour against a running EDS
// is tested on a private session bus (tests/eds/).
#include "native/linux/stores/combined_calendar_store.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <map>

#include <gtest/gtest.h>

#include "fake_calendar_store.h"
#include "native/linux/desktop/desktop_connection.h"
#include "temp_folder.h"

namespace tavori::linux_platform {
namespace {

using testing::FakeCalendarStore;
using testing::LentStore;

// The source stays unset unless given. It matters only for a calendar that has no identifier yet,
// where the source is all that tells which store it belongs to.
Calendar calendarNamed(const std::string& identifier, const std::string& title,
                       std::optional<Source> source = std::nullopt) {
  Calendar calendar;
  calendar.identifier = identifier;
  calendar.title = title;
  calendar.source = std::move(source);
  return calendar;
}

// The calendar and the event identifier are set independently, so a test can make them name
// different stores.
Event eventIn(const std::string& calendar, const std::string& identifier) {
  Event event;
  event.eventIdentifier = identifier;
  event.calendar.identifier = calendar;
  event.calendar.title = calendar;
  return event;
}

// The openers capture `this` and lend out the two fakes, so a Stores has to stay where it is and
// outlive every combined store made from it. What the combined store does can then be read from
// the fakes.
struct Stores {
  FakeCalendarStore desktop, files;
  // Counts runs of the desktop opener, those that yield no store included, so a test can tell a
  // store opened late, once or again.
  int desktopOpened = 0;

  /// The combined store; `withDesktop` false is a session without the desktop store.
  CombinedCalendarStore combined(bool withDesktop = true) {
    std::vector<CombinedCalendarStore::Member> members;
    // The return type is spelled out because the two returns, a null pointer and a LentStore,
    // would not deduce to one type.
    members.push_back({"eds:", [this, withDesktop]() -> std::unique_ptr<CalendarStore> {
                         ++desktopOpened;
                         if (!withDesktop) return nullptr;
                         return std::make_unique<LentStore>(desktop);
                       }});
    // The empty prefix makes this the home store: it gets the identifiers that no other member's
    // prefix claims.
    members.push_back({"", [this] { return std::make_unique<LentStore>(files); }});
    return CombinedCalendarStore(std::move(members));
  }
};

// Each fake holds one source, one calendar and one event, so every list must come out as the
// desktop's entry followed by the folders'.
TEST(CombinedCalendarStore, ListsTheDesktopStoreFirstThenTheFolders) {
  Stores stores;
  stores.desktop.sourceList = {{"eds:local-stub", SourceType::local, "On This Computer"}};
  stores.files.sourceList = {{"local", SourceType::local, "local"}};
  stores.desktop.calendarList = {calendarNamed("eds:personal", "Personal")};
  stores.files.calendarList = {calendarNamed("local/home", "Home")};
  stores.desktop.eventList = {eventIn("eds:personal", "eds:personal/a")};
  stores.files.eventList = {eventIn("local/home", "local/home/b")};
  CombinedCalendarStore combined = stores.combined();

  std::vector<std::string> sources, calendars, events;
  for (const Source& source : combined.sources()) sources.push_back(source.identifier);
  for (const Calendar& calendar : combined.calendars()) calendars.push_back(calendar.identifier);
  for (const Event& event : combined.events(Instant{}, Instant::max()))
    events.push_back(*event.eventIdentifier);
  EXPECT_EQ(sources, (std::vector<std::string>{"eds:local-stub", "local"}));
  EXPECT_EQ(calendars, (std::vector<std::string>{"eds:personal", "local/home"}));
  EXPECT_EQ(events, (std::vector<std::string>{"eds:personal/a", "local/home/b"}));
  // Three different reads, one opening: the store opened for the first is kept for the others.
  EXPECT_EQ(stores.desktopOpened, 1);
}

// The prefix has to match exactly, case included, and at the very start. "eds:" alone still
// belongs to the desktop, while "EDS:personal/a" and "../eds:personal/a" go to the folders.
TEST(CombinedCalendarStore, AnIdentifierReachesOnlyTheStoreThatGaveItOut) {
  struct Row {
    const char* identifier;
    /// "desktop", "files", or "" when no store may be asked.
    const char* reaches;
  };
  const Row rows[] = {
      {.identifier = "eds:personal/a", .reaches = "desktop"},
      {.identifier = "eds:", .reaches = "desktop"},
      {.identifier = "local/home/b", .reaches = "files"},
      // The vdir store writes ":" as "%3A": its identifiers can never start with "eds:".
      {.identifier = "eds%3Apersonal/home/b", .reaches = "files"},
      {.identifier = "EDS:personal/a", .reaches = "files"},
      {.identifier = "../eds:personal/a", .reaches = "files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.identifier);
    // Fresh fakes for each row, since they keep a record of every call and an earlier row's would
    // count here.
    Stores stores;
    CombinedCalendarStore combined = stores.combined();
    (void)combined.eventWithIdentifier(row.identifier);
    std::string reached = !stores.desktop.identifiersLookedUp.empty() ? "desktop"
                          : !stores.files.identifiersLookedUp.empty() ? "files"
                                                                      : "";
    EXPECT_EQ(reached, row.reaches);

    // Calendar and event carry the same identifier here, so both point to one store whichever of
    // them is used to choose it.
    Event event = eventIn(row.identifier, row.identifier);
    event.eventIdentifier = row.identifier;
    (void)combined.removeEvent(event, Span::futureEvents);
    // The comparison turns into 1 or 0, so the store that is reached must have removed exactly one
    // event and the other none.
    EXPECT_EQ(stores.desktop.removedEvents.size(), std::string(row.reaches) == "desktop");
    EXPECT_EQ(stores.files.removedEvents.size(), std::string(row.reaches) == "files");
  }
}

TEST(CombinedCalendarStore, WritesGoToTheStoreOfTheCalendarAndEventsNeverMoveAcross) {
  Stores stores;
  CombinedCalendarStore combined = stores.combined();

  // A new calendar has an empty identifier, which taken alone would fall to the folders. Its
  // source, "eds:local-stub", is what sends it to the desktop store.
  Calendar product =
      calendarNamed("", "Tavori!", Source{"eds:local-stub", SourceType::local, "On This Computer"});
  ASSERT_TRUE(combined.saveCalendar(product));
  EXPECT_EQ(stores.desktop.savedCalendars.size(), 1u);
  EXPECT_TRUE(stores.files.savedCalendars.empty());

  Event fresh = eventIn("eds:tavori", "");
  // eventIn leaves an empty string; an event never saved has no identifier at all, so only its
  // calendar "eds:tavori" can choose the store.
  fresh.eventIdentifier.reset();
  ASSERT_TRUE(combined.saveEvent(fresh, Span::futureEvents));
  EXPECT_EQ(stores.desktop.savedEvents.size(), 1u);

  // The event came from the folders but names a desktop calendar, so its two identifiers claim
  // different stores.
  Event crossing = eventIn("eds:tavori", "local/home/b");
  StoreStatus moved = combined.saveEvent(crossing, Span::futureEvents);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().localizedDescription, "An event cannot move to another calendar.");
  EXPECT_TRUE(stores.files.savedEvents.empty());
  // Still the one event saved above: the refusal comes before either store is written to.
  EXPECT_EQ(stores.desktop.savedEvents.size(), 1u);
}

// The opener returns null here, which must read as one store fewer and not as a failure of the
// whole.
TEST(CombinedCalendarStore, WithoutADesktopStoreIsTheFoldersAlone) {
  Stores stores;
  stores.files.calendarList = {calendarNamed("local/home", "Home")};
  stores.files.defaultCalendar = stores.files.calendarList[0];
  CombinedCalendarStore combined = stores.combined(/*withDesktop=*/false);
  EXPECT_EQ(combined.calendars(), stores.files.calendarList);
  EXPECT_EQ(combined.defaultCalendarForNewEvents(), stores.files.calendarList[0]);
  // An identifier of a desktop store that is not there finds nothing and changes nothing.
  EXPECT_EQ(combined.eventWithIdentifier("eds:personal/a"), std::nullopt);
  Event event = eventIn("eds:personal", "eds:personal/a");
  // The absent store's prefix still claims the identifier. Were it to fall through to the empty
  // prefix, the folders would be given an event that is not theirs.
  EXPECT_FALSE(combined.saveEvent(event, Span::futureEvents));
  EXPECT_TRUE(stores.files.savedEvents.empty());
  // Four calls, one opening: that there is no desktop store is remembered, not tried again on each
  // call.
  EXPECT_EQ(stores.desktopOpened, 1);
}

TEST(CombinedCalendarStore, TakesTheFoldersLockWithoutOpeningTheDesktopStore) {
  Stores stores;
  CombinedCalendarStore combined = stores.combined();
  // Held in a variable so that the lock is still there when the fake is looked at below.
  auto lock = combined.lockCalendars();
  ASSERT_TRUE(lock);
  EXPECT_TRUE(stores.files.locked);
  EXPECT_EQ(stores.desktopOpened, 0);
}

// Nothing about the number or the place of the members is fixed: the table's order gives the order
// of the lists, and the prefixes alone decide who owns an identifier.
TEST(CombinedCalendarStore, AThirdStoreIsOneMoreRowOfTheTable) {
  FakeCalendarStore first, second, home;
  first.calendarList = {calendarNamed("one:a", "A")};
  second.calendarList = {calendarNamed("two:b", "B")};
  home.calendarList = {calendarNamed("local/c", "C")};
  first.eventList = {eventIn("one:a", "one:a/1")};
  second.eventList = {eventIn("two:b", "two:b/2")};
  home.eventList = {eventIn("local/c", "local/c/3")};
  std::vector<CombinedCalendarStore::Member> members;
  members.push_back({"one:", [&] { return std::make_unique<LentStore>(first); }});
  // The home store sits anywhere in the order; it owns what no prefix claims.
  members.push_back({"", [&] { return std::make_unique<LentStore>(home); }});
  // Listed after the empty prefix on purpose: "two:b/2" must still come here, so the home store
  // may not simply take whatever reaches it first.
  members.push_back({"two:", [&] { return std::make_unique<LentStore>(second); }});
  CombinedCalendarStore combined(std::move(members));

  std::vector<std::string> events;
  for (const Event& event : combined.events(Instant{}, Instant::max()))
    events.push_back(*event.eventIdentifier);
  EXPECT_EQ(events, (std::vector<std::string>{"one:a/1", "local/c/3", "two:b/2"}));

  for (const char* identifier : {"one:a/1", "two:b/2", "local/c/3"}) {
    SCOPED_TRACE(identifier);
    // With no calendar identifier, the event's own is the only thing that can lead the removal to
    // its store.
    Event event = eventIn("", identifier);
    (void)combined.removeEvent(event, Span::futureEvents);
  }
  EXPECT_EQ(first.removedEvents.size(), 1u);
  EXPECT_EQ(second.removedEvents.size(), 1u);
  EXPECT_EQ(home.removedEvents.size(), 1u);

  // Both stores have a prefix this time, so the refusal does not depend on the home store being
  // one of the two.
  Event crossing = eventIn("two:b", "one:a/1");
  StoreStatus moved = combined.saveEvent(crossing, Span::futureEvents);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().localizedDescription, "An event cannot move to another calendar.");
}

TEST(DesktopConnection, FindsOnlyTheBusTheSessionNames) {
  testing::TemporaryFolder runtime;
  std::string socketPath = (runtime.path() / "bus").string();
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes no terminator. Leaving out the last byte keeps the zero that `address{}` put
  // there, so the path stays a C string.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding is enough to create the socket's file in the folder, which the second row needs; the
  // test never listens on it or accepts.
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A folder that exists but holds no "bus", to tell a missing socket from a missing folder.
  testing::TemporaryFolder empty;

  struct Row {
    const char* why;
    std::map<std::string, std::string> environment;
    std::optional<std::string> address;
  };
  const std::string runtimeFolder = runtime.path().string();
  const Row rows[] = {
      {.why = "the session's address wins",
       .environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
                       {"XDG_RUNTIME_DIR", runtimeFolder}},
       .address = "unix:path=/run/user/1000/bus"},
      {.why = "else the runtime folder's socket",
       .environment = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtimeFolder}},
       .address = "unix:path=" + runtimeFolder + "/bus"},
      {.why = "a runtime folder without a socket names none",
       .environment = {{"XDG_RUNTIME_DIR", empty.path().string()}},
       .address = std::nullopt},
      {.why = "a relative runtime folder is ignored",
       .environment = {{"XDG_RUNTIME_DIR", "run"}},
       .address = std::nullopt},
      {.why = "nothing named: no bus, and none is started", .environment = {}, .address = {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Behaves like the real getenv: null for a variable that is not set, an empty string for one
    // set to nothing. The pointer stays good because the row owns the text.
    Environment getenv = [&](const char* name) -> const char* {
      auto found = row.environment.find(name);
      return found == row.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(DesktopConnection::sessionBusAddress(getenv), row.address);
    // Only the rows without an address go on to open, which must then give no connection. The
    // others would have it try the bus they name.
    if (!row.address) {
      EXPECT_EQ(DesktopConnection::open(DesktopConnection::besideExecutable("libtavori_eds.so"),
                                        1000, getenv),
                nullptr);
    }
  }
  ::close(listening);
}

}  // namespace
}  // namespace tavori::linux_platform
