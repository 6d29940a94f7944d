// Zone names as other calendar programs write them (Windows identifiers, display names, the UTC
// names of hosted mail servers), read from files with and without a VTIMEZONE for them: the
// instant each start names, and the zone the event reports.
#include "native/linux/ical/icu_zone_name_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include "native/core/zone.h"
#include "native/linux/ical/ical_event.h"
#include "unit/test_time.h"

namespace tavori::linux_platform {
namespace {

using testing::at;
using testing::zone;

// The blocks as the mail programs write them: yearly rules from 1601.
constexpr const char* westEuropeBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n";
constexpr const char* pacificBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0700\r\nTZOFFSETTO:-0800\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0800\r\nTZOFFSETTO:-0700\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n";
constexpr const char* easternBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n";
// The United States' rules before 2007: summer time from the first Sunday of April.
constexpr const char* easternBefore2007Block =
    "BEGIN:STANDARD\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=4\r\nEND:DAYLIGHT\r\n";
constexpr const char* utcBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0000\r\nTZOFFSETTO:+0000\r\n"
    "END:STANDARD\r\n";
constexpr const char* indiaBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0530\r\nTZOFFSETTO:+0530\r\n"
    "END:STANDARD\r\n";
// One hour east of UTC all year: Central Europe without its summer time.
constexpr const char* plusOneAllYearBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
    "END:STANDARD\r\n";
constexpr const char* plusThreeBlock =
    "BEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0300\r\nTZOFFSETTO:+0300\r\n"
    "END:STANDARD\r\n";

/// A calendar with one event at `start` in `tzid`; with `block`, a VTIMEZONE of that TZID.
std::string invitation(const std::string& tzid, const char* start, const char* block) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Invitations//EN\r\n";
  if (block) text += "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n" + block + "END:VTIMEZONE\r\n";
  text +=
      "BEGIN:VEVENT\r\nUID:meeting@example.com\r\nDTSTAMP:20240101T000000Z\r\n"
      "SUMMARY:Meeting\r\nDTSTART;TZID=\"" +
      tzid + "\":" + start + "\r\nDURATION:PT1H\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  return text;
}

struct NameRow {
  const char* name;
  const char* tzid;
  const char* start;
  const char* block = nullptr;  // none: the file has no VTIMEZONE for the name
  const char* wantStart;
  std::optional<std::string> wantZone;  // none: the event has no zone (the reply names the host's)
};

// The host is in New York, so a start read as floating shows as one of New York.
const NameRow nameRows[] = {
    {.name = "Windows identifier, no block",
     .tzid = "Pacific Standard Time",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T17:00:00Z",
     .wantZone = "America/Los_Angeles"},
    {.name = "Windows identifier with its block",
     .tzid = "Pacific Standard Time",
     .start = "20240710T090000",
     .block = pacificBlock,
     .wantStart = "2024-07-10T16:00:00Z",
     .wantZone = "America/Los_Angeles"},
    {.name = "Windows identifier of Central Europe, no block",
     .tzid = "W. Europe Standard Time",
     .start = "20240710T090000",
     .wantStart = "2024-07-10T07:00:00Z",
     .wantZone = "Europe/Berlin"},
    {.name = "Windows identifier of Central Europe with its block",
     .tzid = "W. Europe Standard Time",
     .start = "20241210T090000",
     .block = westEuropeBlock,
     .wantStart = "2024-12-10T08:00:00Z",
     .wantZone = "Europe/Berlin"},
    {.name = "Windows identifier whose zone the database has renamed (Asia/Calcutta)",
     .tzid = "India Standard Time",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T03:30:00Z",
     .wantZone = "Asia/Kolkata"},
    {.name = "the same with its block",
     .tzid = "India Standard Time",
     .start = "20240110T090000",
     .block = indiaBlock,
     .wantStart = "2024-01-10T03:30:00Z",
     .wantZone = "Asia/Kolkata"},
    {.name = "Windows identifier of a fixed offset",
     .tzid = "UTC-11",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T20:00:00Z",
     .wantZone = "Etc/GMT+11"},
    {.name = "display name listing cities, no block",
     .tzid = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
     .start = "20240710T090000",
     .wantStart = "2024-07-10T07:00:00Z",
     .wantZone = "Europe/Amsterdam"},
    {.name = "display name listing cities, with its block",
     .tzid = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
     .start = "20240710T090000",
     .block = westEuropeBlock,
     .wantStart = "2024-07-10T07:00:00Z",
     .wantZone = "Europe/Amsterdam"},
    {.name = "older display name, cities apart by slashes",
     .tzid = "(GMT+01.00) Amsterdam / Berlin / Bern / Rome / Stockholm / Vienna",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T08:00:00Z",
     .wantZone = "Europe/Amsterdam"},
    {.name = "display name whose first city is no zone's (Bern), the second is",
     .tzid = "(UTC+01:00) Bern, Rome",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T08:00:00Z",
     .wantZone = "Europe/Rome"},
    {.name = "display name listing no city, no block",
     .tzid = "(UTC-05:00) Eastern Time (US & Canada)",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T14:00:00Z",
     .wantZone = "America/New_York"},
    {.name = "display name listing no city, with its block",
     .tzid = "(UTC-05:00) Eastern Time (US & Canada)",
     .start = "20240710T090000",
     .block = easternBlock,
     .wantStart = "2024-07-10T13:00:00Z",
     .wantZone = "America/New_York"},
    {.name = "display name of Mazatlan, whose La Paz is not Bolivia's",
     .tzid = "(UTC-07:00) La Paz, Mazatlan",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T16:00:00Z",
     .wantZone = "America/Mazatlan"},
    {.name = "UTC of hosted mail servers, no block",
     .tzid = "tzone://Microsoft/Utc",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T09:00:00Z",
     .wantZone = "UTC"},
    {.name = "UTC of hosted mail servers, with its block",
     .tzid = "tzone://Microsoft/Utc",
     .start = "20240710T090000",
     .block = utcBlock,
     .wantStart = "2024-07-10T09:00:00Z",
     .wantZone = "UTC"},
    {.name = "UTC as a display name",
     .tzid = "(UTC) Coordinated Universal Time",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T09:00:00Z",
     .wantZone = "UTC"},
    {.name = "unknown name, no block: floating, read in the host's zone",
     .tzid = "Mars Standard Time",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T14:00:00Z",
     .wantZone = std::nullopt},
    {.name = "unknown name with its block: the block's times, no zone",
     .tzid = "Mars Standard Time",
     .start = "20240110T090000",
     .block = plusThreeBlock,
     .wantStart = "2024-01-10T06:00:00Z",
     .wantZone = std::nullopt},
    {.name = "display name of an unknown place",
     .tzid = "(UTC+03:00) Olympus Mons",
     .start = "20240110T090000",
     .wantStart = "2024-01-10T14:00:00Z",
     .wantZone = std::nullopt},
    // The block starts summer time in April (the rules before 2007); on 20 March the database
    // has New York on summer time already. The block's times count, and the zone is not named.
    {.name = "Windows identifier whose block disagrees in the event's year",
     .tzid = "Eastern Standard Time",
     .start = "20240320T090000",
     .block = easternBefore2007Block,
     .wantStart = "2024-03-20T14:00:00Z",
     .wantZone = std::nullopt},
    {.name = "the same without the block: the database's summer time",
     .tzid = "Eastern Standard Time",
     .start = "20240320T090000",
     .wantStart = "2024-03-20T13:00:00Z",
     .wantZone = "America/New_York"},
    // In 2006 the old rules were the database's too.
    {.name = "the same block in a year it agrees with the database",
     .tzid = "Eastern Standard Time",
     .start = "20060320T090000",
     .block = easternBefore2007Block,
     .wantStart = "2006-03-20T14:00:00Z",
     .wantZone = "America/New_York"},
    {.name = "display name whose block has no summer time",
     .tzid = "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna",
     .start = "20240710T090000",
     .block = plusOneAllYearBlock,
     .wantStart = "2024-07-10T08:00:00Z",
     .wantZone = std::nullopt},
};

TEST(ZoneNames, StartAndZoneOfEveryKindOfName) {
  for (const NameRow& row : nameRows) {
    SCOPED_TRACE(row.name);
    std::optional<CalendarObject> file = CalendarObject::parse(
        invitation(row.tzid, row.start, row.block), zone("America/New_York"), &icuZoneNames());
    ASSERT_TRUE(file);
    Event event = file->event({});
    EXPECT_EQ(formatInternetDateTime(event.startDate), row.wantStart);
    EXPECT_EQ(event.timeZone, row.wantZone);
    EXPECT_EQ(event.endDate - event.startDate, std::chrono::hours{1});
  }
}

// Without a resolver every name but the database's is read as before: floating, or by its block.
TEST(ZoneNames, WithoutAResolverNamesStayUnmapped) {
  std::optional<CalendarObject> bare = CalendarObject::parse(
      invitation("Pacific Standard Time", "20240110T090000", nullptr), zone("America/New_York"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(formatInternetDateTime(bare->event({}).startDate), "2024-01-10T14:00:00Z");
  EXPECT_EQ(bare->event({}).timeZone, std::nullopt);
}

TEST(ZoneNames, ResolverAnswersOnlyForNamesItKnows) {
  const ZoneNameResolver& names = icuZoneNames();
  EXPECT_EQ(names.databaseZone("Romance Standard Time"), "Europe/Paris");
  EXPECT_EQ(names.databaseZone("FLE Standard Time"), "Europe/Kyiv");
  EXPECT_EQ(names.databaseZone("TZONE://MICROSOFT/UTC"), "UTC");
  for (const char* unknown : {"", "Pacific", "Europe/Nowhere", "(UTC+01:00)", "(UTC+01:00) ,,/",
                              "Berlin", "romance standard time"})
    EXPECT_EQ(names.databaseZone(unknown), std::nullopt) << unknown;
}

/// Every Windows identifier of ICU's list: the zone ICU gives each one in its region "001".
std::vector<std::pair<std::string, std::string>> windowsIdentifiers() {
  std::set<std::string> windows;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
  EXPECT_TRUE(U_SUCCESS(status));
  while (const icu::UnicodeString* id = ids->snext(status)) {
    icu::UnicodeString windowsId;
    icu::TimeZone::getWindowsID(*id, windowsId, status);
    if (U_FAILURE(status) || windowsId.isEmpty()) continue;
    std::string text;
    windows.insert(windowsId.toUTF8String(text));
  }
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& name : windows) {
    icu::UnicodeString zone;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(name), nullptr, zone, status);
    std::string text;
    found.emplace_back(name, zone.toUTF8String(text));
  }
  return found;
}

// Each Windows identifier is read in its database zone, at the database's instants, with and
// without a VTIMEZONE (the store's own block for that zone under the Windows name); a name whose
// zone the database lacks is read as floating, as any unknown name.
TEST(ZoneNames, EveryWindowsIdentifierReadsAtTheDatabasesInstants) {
  const date::time_zone& host = zone("America/New_York");
  int mapped = 0;
  std::vector<std::pair<std::string, std::string>> identifiers = windowsIdentifiers();
  EXPECT_GT(identifiers.size(), 130u);
  for (const auto& [windows, icuZone] : identifiers) {
    SCOPED_TRACE(windows + " (ICU: " + icuZone + ")");
    std::optional<std::string> name = icuZoneNames().databaseZone(windows);
    if (name) ++mapped;
    // "UTC" is a name of the database itself, and read as such.
    if (databaseZoneName(windows)) name = windows;
    for (const char* start : {"20240115T120000", "20240715T120000", "20251101T083000"}) {
      for (bool withBlock : {false, true}) {
        std::string block;
        if (withBlock && name) {
          std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> component(
              zoneComponent(*name, 2024), icalcomponent_free);
          ASSERT_TRUE(component);
          char* text = icalcomponent_as_ical_string_r(component.get());
          block = text;
          free(text);
          // The observances alone, under the Windows name.
          block = block.substr(block.find("BEGIN:", 1));
          block = block.substr(0, block.rfind("END:VTIMEZONE"));
        }
        std::optional<CalendarObject> file = CalendarObject::parse(
            invitation(windows, start, block.empty() ? nullptr : block.c_str()), host,
            &icuZoneNames());
        ASSERT_TRUE(file);
        Event event = file->event({});
        std::optional<LocalTime> wall = localTime(icaltime_from_string(start));
        const date::time_zone& expectedZone = name ? *findZone(*name) : host;
        EXPECT_EQ(event.startDate, Instant{toSys(expectedZone, *wall, date::choose::earliest)})
            << start << (withBlock ? " with" : " without") << " a block";
        EXPECT_EQ(event.timeZone, name) << start;
      }
    }
  }
  EXPECT_GT(mapped, 130);
}

}  // namespace
}  // namespace tavori::linux_platform
