/*
 * Checks the three steps between calendar days and instants: reading a day from text, finding
 * where it begins and ends in a zone, and telling which day an instant falls in. The tables lean
 * on zones whose clocks change at midnight or skip a whole date, where adding 24 hours or assuming
 * that 00:00 exists would give a wrong answer. Expected instants are written in UTC and compared
 * as text. The tests share no state.
 */
#include "native/calendar/local_day.h"

#include <gtest/gtest.h>

#include "unit/test_time.h"

namespace tavori {
namespace {

using namespace date::literals;

using testing::at;
using testing::zone;

TEST(ParseCalendarDay, AcceptsOnlyTextThatWritesBackUnchanged) {
  struct Row {
    const char* text;
    std::optional<date::year_month_day> day;
  };
  // Some refused rows do name a real day. "2025-6-30" can be read as 30 June, but that day is
  // written "2025-06-30", so the text is not in the one accepted form. The same holds for signs,
  // spaces and anything after the day.
  const Row rows[] = {
      {"2025-06-30", 2025_y / 6 / 30},
      {"2024-02-29", 2024_y / 2 / 29},  // a leap day
      {"0001-01-01", 1_y / 1 / 1},
      {"9999-12-31", 9999_y / 12 / 31},
      {"2025-02-29", std::nullopt},  // 2025 is no leap year
      {"2025-02-30", std::nullopt},
      {"2025-04-31", std::nullopt},
      {"2025-13-01", std::nullopt},
      {"2025-00-10", std::nullopt},
      {"2025-01-00", std::nullopt},
      {"0000-01-01", std::nullopt},  // there is no year 0 of the era to write back
      {"2025-6-30", std::nullopt},
      {"2025-2-28", std::nullopt},
      {"25-06-30", std::nullopt},
      {"10000-01-01", std::nullopt},
      {" 2025-06-30", std::nullopt},
      {"2025-06-30 ", std::nullopt},
      {"2025-06-30x", std::nullopt},
      {"2025-06-30T00:00:00Z", std::nullopt},
      {"2025/06/30", std::nullopt},
      {"+025-06-30", std::nullopt},
      {"2025-+6-30", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseCalendarDay(row.text), row.day);
  }
}

TEST(LocalDay, DaysBeginAtTheirFirstInstant) {
  // A day is the span from start up to, but not including, end, and its length varies: Havana's
  // row runs from 04:00Z to 05:00Z the next day, 25 hours, and Lord Howe's from 13:30Z to 13:00Z,
  // 23 and a half.
  struct Row {
    const char* zone;
    date::year_month_day day;
    // Empty for a date the zone skipped. Such a day still has an end, and in Apia it is the same
    // instant, 2011-12-30T10:00:00Z, that ends the day before it.
    std::optional<const char*> start;
    const char* end;
    const char* why;
  };
  // clang-format off
  const Row rows[] = {
      {.zone = "Europe/Berlin",       .day = 2025_y / 6 / 30,  .start = "2025-06-29T22:00:00Z", .end = "2025-06-30T22:00:00Z", .why = "an ordinary day"},
      {.zone = "Europe/Berlin",       .day = 2025_y / 3 / 30,  .start = "2025-03-29T23:00:00Z", .end = "2025-03-30T22:00:00Z", .why = "Berlin springs forward at 02:00, not at midnight: the day has 23 hours"},
      // Sao Paulo, 4 November 2018: 00:00 -03 became 01:00 -02, so the day began at 01:00.
      {.zone = "America/Sao_Paulo",   .day = 2018_y / 11 / 4,  .start = "2018-11-04T03:00:00Z", .end = "2018-11-05T02:00:00Z", .why = "midnight skipped: the day begins when the gap ends"},
      {.zone = "America/Sao_Paulo",   .day = 2018_y / 11 / 3,  .start = "2018-11-03T03:00:00Z", .end = "2018-11-04T03:00:00Z", .why = "the day before a skipped midnight ends when the gap begins"},
      // Beirut, 31 March 2024: 00:00 +02 became 01:00 +03.
      {.zone = "Asia/Beirut",         .day = 2024_y / 3 / 31,  .start = "2024-03-30T22:00:00Z", .end = "2024-03-31T21:00:00Z", .why = "Beirut's skipped midnight"},
      // Havana, 5 November 2023: 01:00 -04 went back to 00:00 -05, so midnight came twice.
      {.zone = "America/Havana",      .day = 2023_y / 11 / 5,  .start = "2023-11-05T04:00:00Z", .end = "2023-11-06T05:00:00Z", .why = "midnight twice: the first one begins the day"},
      // Apia, 2011: 29 December 23:59:59 -10 was followed by 31 December 00:00 +14.
      {.zone = "Pacific/Apia",        .day = 2011_y / 12 / 30, .start = std::nullopt,           .end = "2011-12-30T10:00:00Z", .why = "a skipped day has no beginning"},
      {.zone = "Pacific/Apia",        .day = 2011_y / 12 / 29, .start = "2011-12-29T10:00:00Z", .end = "2011-12-30T10:00:00Z", .why = "the day before a skipped day ends where the day after begins"},
      // Lord Howe, 6 October 2024: 02:00 +10:30 became 02:30 +11, a half-hour change.
      {.zone = "Australia/Lord_Howe", .day = 2024_y / 10 / 6,  .start = "2024-10-05T13:30:00Z", .end = "2024-10-06T13:00:00Z", .why = "half-hour change"},
      {.zone = "Asia/Kathmandu",      .day = 2025_y / 1 / 1,   .start = "2024-12-31T18:15:00Z", .end = "2025-01-01T18:15:00Z", .why = "Kathmandu's quarter-hour offset"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::optional<Instant> start = startOfDay(row.day, zone(row.zone));
    if (row.start) {
      // Stops the test before an empty start is dereferenced below.
      ASSERT_TRUE(start);
      EXPECT_EQ(formatInternetDateTime(*start), *row.start);
      // The way back must agree even when the day does not begin at 00:00: Sao Paulo's start,
      // 03:00Z, reads as 01:00 on 4 November, not as the last hour of the 3rd.
      EXPECT_EQ(localDay(*start, zone(row.zone)), row.day);
    } else {
      EXPECT_FALSE(start);
    }
    // Checked outside the branch, so the skipped day's end is covered too.
    EXPECT_EQ(formatInternetDateTime(endOfDay(row.day, zone(row.zone))), row.end);
  }
}

// One instant is read in two zones on either side of UTC, then an instant just short of midnight:
// 22:59:59Z is 23:59:59 in Berlin's winter time, and the added 999 milliseconds must not round it
// into February.
TEST(LocalDay, ReadsTheDayInTheZone) {
  // 23:30 UTC on 31 January is 08:30 on 1 February in Tokyo and 18:30 on 31 January in New York.
  EXPECT_EQ(localDay(at("2025-01-31T23:30:00Z"), zone("Asia/Tokyo")), 2025_y / 2 / 1);
  EXPECT_EQ(localDay(at("2025-01-31T23:30:00Z"), zone("America/New_York")), 2025_y / 1 / 31);
  // The last millisecond of a day still belongs to it.
  EXPECT_EQ(
      localDay(at("2025-01-31T22:59:59Z") + std::chrono::milliseconds{999}, zone("Europe/Berlin")),
      2025_y / 1 / 31);
}

}  // namespace
}  // namespace tavori
