// Zone lookups on both sides of 2037, where the zone files stop listing changes and give the rule
// that follows as a POSIX TZ string.
#include "native/core/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "unit/test_time.h"

namespace tavori {
namespace {

using namespace std::chrono;

date::local_seconds wall(int y, int m, int d, int hh, int mm) {
  return date::local_days{date::year{y} / m / d} + hours{hh} + minutes{mm};
}

using testing::at;

TEST(ZoneLookup, WallTimesAfter2037FollowTheZonesYearlyRule) {
  struct Row {
    const char* zone;
    date::local_seconds local;
    int result;            // date::local_info::unique, nonexistent or ambiguous
    const char* earliest;  // the instant of the first pass, or where the gap ends
    const char* latest;
    const char* intent;
  };
  // clang-format off
  const Row rows[] = {
      {.zone = "Europe/Berlin",       .local = wall(2040, 7, 15, 12, 0),  .result = date::local_info::unique,      .earliest = "2040-07-15T10:00:00Z", .latest = "2040-07-15T10:00:00Z", .intent = "Berlin in summer 2040: +02:00"},
      // 25 March 2040, last Sunday of March: 02:00 +01:00 becomes 03:00 +02:00.
      {.zone = "Europe/Berlin",       .local = wall(2040, 3, 25, 2, 30),  .result = date::local_info::nonexistent, .earliest = "2040-03-25T01:00:00Z", .latest = "2040-03-25T01:00:00Z", .intent = "Berlin's spring gap in 2040"},
      // 28 October 2040: 03:00 +02:00 becomes 02:00 +01:00, so 02:30 happens twice.
      {.zone = "Europe/Berlin",       .local = wall(2040, 10, 28, 2, 30), .result = date::local_info::ambiguous,   .earliest = "2040-10-28T00:30:00Z", .latest = "2040-10-28T01:30:00Z", .intent = "Berlin's autumn overlap in 2040"},
      // 1 April 2040: 02:00 +11:00 becomes 01:30 +10:30, a half hour twice.
      {.zone = "Australia/Lord_Howe", .local = wall(2040, 4, 1, 1, 45),   .result = date::local_info::ambiguous,   .earliest = "2040-03-31T14:45:00Z", .latest = "2040-03-31T15:15:00Z", .intent = "Lord Howe's half-hour overlap in 2040"},
      // 7 October 2040: 02:00 +10:30 becomes 02:30 +11:00.
      {.zone = "Australia/Lord_Howe", .local = wall(2040, 10, 7, 2, 15),  .result = date::local_info::nonexistent, .earliest = "2040-10-06T15:30:00Z", .latest = "2040-10-06T15:30:00Z", .intent = "Lord Howe's half-hour gap in 2040"},
      // Dublin's files call winter the daylight half (negative saving): summer is still +01:00.
      {.zone = "Europe/Dublin",       .local = wall(2040, 7, 15, 12, 0),  .result = date::local_info::unique,      .earliest = "2040-07-15T11:00:00Z", .latest = "2040-07-15T11:00:00Z", .intent = "Dublin in summer 2040"},
      // Southern summer: Santiago at -03:00 in January, -04:00 in July (changes at 24:00).
      {.zone = "America/Santiago",    .local = wall(2040, 1, 15, 12, 0),  .result = date::local_info::unique,      .earliest = "2040-01-15T15:00:00Z", .latest = "2040-01-15T15:00:00Z", .intent = "Santiago in January 2040"},
      {.zone = "Pacific/Chatham",     .local = wall(2045, 1, 15, 12, 0),  .result = date::local_info::unique,      .earliest = "2045-01-14T22:15:00Z", .latest = "2045-01-14T22:15:00Z", .intent = "Chatham in January 2045: +13:45"},
      {.zone = "America/Phoenix",     .local = wall(2050, 7, 1, 12, 0),   .result = date::local_info::unique,      .earliest = "2050-07-01T19:00:00Z", .latest = "2050-07-01T19:00:00Z", .intent = "Phoenix never changes: -07:00 in July 2050"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    const date::time_zone& zone = testing::zone(row.zone);
    EXPECT_EQ(zoneInfo(zone, row.local).result, row.result);
    date::sys_seconds earliest = toSys(zone, row.local, date::choose::earliest);
    EXPECT_EQ(earliest, at(row.earliest));
    EXPECT_EQ(toSys(zone, row.local, date::choose::latest), at(row.latest));
    if (row.result != date::local_info::nonexistent) {
      EXPECT_EQ(toLocal(zone, Instant{earliest}), row.local);
    }
  }
}

/// Sets TZ for the C library and puts it back.
class WithTz {
 public:
  WithTz() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~WithTz() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  void set(const std::string& name) {
    ::setenv("TZ", (":" + name).c_str(), 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The C library reads the zone files' rule past their list; every lookup must agree with it.
TEST(ZoneLookup, EveryZoneGivesTheCLibrarysOffsetThrough2100) {
  WithTz tz;
  int zones = 0;
  for (const date::time_zone& zone : date::get_tzdb().zones) {
    if (!isDatabaseZoneName(zone.name())) continue;
    ++zones;
    tz.set(zone.name());
    int failures = 0;
    for (int year = 1970; year <= 2100 && failures < 3; ++year) {
      for (int month = 1; month <= 12; ++month) {
        // A different day and hour each month, so the samples fall on every weekday and time.
        date::sys_seconds instant =
            date::sys_days{date::year{year} / month / (1 + (year + 3 * month) % 28)} +
            hours{(year * 7 + month * 5) % 24} + minutes{(month * 13) % 60};
        std::time_t clock = instant.time_since_epoch().count();
        std::tm local{};
        ASSERT_NE(::localtime_r(&clock, &local), nullptr);
        date::sys_info info = zoneInfo(zone, instant);
        if (info.offset.count() != local.tm_gmtoff) {
          ++failures;
          ADD_FAILURE() << zone.name() << " at " << date::format("%F %T", instant) << ": "
                        << info.offset.count() << " s, the C library " << local.tm_gmtoff << " s";
        }
        EXPECT_EQ(toLocal(zone, Instant{instant}),
                  date::local_seconds{(instant + seconds{local.tm_gmtoff}).time_since_epoch()});
      }
    }
  }
  EXPECT_GT(zones, 300);
}

TEST(ZoneLookup, OnlyTheDatabasesOwnNamesAreZones) {
  for (const char* name :
       {"Europe/Berlin", "US/Eastern", "UTC", "Etc/GMT+5", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isDatabaseZoneName(name));
  }
  for (const char* name :
       {"localtime", "posixrules", "", "Europe", "posix/Europe/Berlin", "Berlin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isDatabaseZoneName(name));
  }
}

// The list is read once and shared: the same value for every caller, each link with its zone.
TEST(ZoneLookup, TheDatabasesListGivesEachLinkItsZone) {
  const std::optional<ZoneList>& list = databaseZoneList();
  ASSERT_TRUE(list);
  EXPECT_EQ(&databaseZoneList(), &list);
  EXPECT_TRUE(list->zones.contains("Europe/Berlin"));
  EXPECT_FALSE(list->zones.contains("US/Eastern"));
  EXPECT_FALSE(list->links.contains("localtime"));
  struct Row {
    const char* link;
    const char* zone;
  };
  for (const Row& row : {Row{.link = "US/Eastern", .zone = "America/New_York"},
                         Row{.link = "Asia/Calcutta", .zone = "Asia/Kolkata"}}) {
    SCOPED_TRACE(row.link);
    auto found = list->links.find(row.link);
    ASSERT_NE(found, list->links.end());
    EXPECT_EQ(found->second, row.zone);
  }
}

class CurrentZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(CurrentZone, FollowsTzWhenItNamesAZone) {
  ::setenv("TZ", "Asia/Kathmandu", 1);
  EXPECT_EQ(currentZone().name(), "Asia/Kathmandu");
  ::setenv("TZ", ":America/Phoenix", 1);
  EXPECT_EQ(currentZone().name(), "America/Phoenix");
  // Not a zone of the database: the system's own zone decides, as for any POSIX program.
  ::setenv("TZ", "Nowhere/Special", 1);
  std::string fallback = currentZone().name();
  ::unsetenv("TZ");
  EXPECT_EQ(fallback, currentZone().name());
}

TEST(FindZone, KnowsTheDatabaseOnly) {
  ASSERT_NE(findZone("Australia/Lord_Howe"), nullptr);
  EXPECT_EQ(findZone("Australia/Lord_Howe")->name(), "Australia/Lord_Howe");
  // "localtime" is a file of the zone folder that points to this machine's own zone.
  for (const char* name :
       {"", "Europe/Nowhere", "../../etc/passwd", "europe/berlin", "localtime", "posixrules"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(findZone(name), nullptr);
  }
}

}  // namespace
}  // namespace tavori
