/*
 * Checks the RFC 3339 date-time parser and formatter against fixed instants. The expected values
 * are built from UTC fields by calendar arithmetic, so a mistake in the formatter cannot hide one
 * in the parser. One table sends every text through both fraction modes, and a second test covers
 * how the formatter drops milliseconds before and after 1970.
 */
#include "native/core/time.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

using namespace std::chrono;

// The fields are read as UTC through sys_days, so the machine's own zone has no effect. `ms`
// counts thousandths: 500 means half a second.
Instant utc(int y, int m, int d, int hh, int mm, int ss, int ms = 0) {
  return Instant{date::sys_days{date::year{y} / m / d} + hours{hh} + minutes{mm} + seconds{ss} +
                 milliseconds{ms}};
}

// The offset is subtracted to reach UTC: 03:15 at -05:45 becomes 09:00. With +02:00, midnight on 1
// January falls at 22:00 in the previous year, and .123456 keeps its first three digits only.
TEST(InternetDateTime, ParsesTheStrictProfile) {
  struct Row {
    const char* text;
    std::optional<Instant> strict;   // fractions refused
    std::optional<Instant> lenient;  // fractions allowed
  };
  const Row rows[] = {
      {.text = "2025-03-04T08:30:00Z",
       .strict = utc(2025, 3, 4, 8, 30, 0),
       .lenient = utc(2025, 3, 4, 8, 30, 0)},
      {.text = "2025-03-04T09:30:00+01:00",
       .strict = utc(2025, 3, 4, 8, 30, 0),
       .lenient = utc(2025, 3, 4, 8, 30, 0)},
      {.text = "2025-03-04T03:15:00-05:45",
       .strict = utc(2025, 3, 4, 9, 0, 0),
       .lenient = utc(2025, 3, 4, 9, 0, 0)},
      {.text = "2025-01-01T00:00:00.000Z",
       .strict = std::nullopt,
       .lenient = utc(2025, 1, 1, 0, 0, 0)},
      {.text = "2025-01-01T00:00:00.5Z",
       .strict = std::nullopt,
       .lenient = utc(2025, 1, 1, 0, 0, 0, 500)},
      {.text = "2025-01-01T00:00:00.123456+02:00",
       .strict = std::nullopt,
       .lenient = utc(2024, 12, 31, 22, 0, 0, 123)},
      {.text = "2024-02-29T12:00:00Z",
       .strict = utc(2024, 2, 29, 12, 0, 0),
       .lenient = utc(2024, 2, 29, 12, 0, 0)},
      {.text = "2025-02-29T12:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-04-31T12:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T00:00:00",
       .strict = std::nullopt,
       .lenient = std::nullopt},  // no zone designator
      {.text = "2025-01-01", .strict = std::nullopt, .lenient = std::nullopt},  // a date alone
      {.text = "2025-01-01T00:00Z", .strict = std::nullopt, .lenient = std::nullopt},  // no seconds
      {.text = "2025-01-01t00:00:00z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01 00:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T00:00:00+0100", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T00:00:00.Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T24:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T23:59:60Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-13-01T00:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "2025-01-01T00:00:00Z ", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = " 2025-01-01T00:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "+2025-01-01T00:00:00Z", .strict = std::nullopt, .lenient = std::nullopt},
      {.text = "", .strict = std::nullopt, .lenient = std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Both modes run on each row: ".000Z" is refused in the strict one although its fraction is
    // zero, so the presence of a fraction counts, not its value.
    EXPECT_EQ(parseInternetDateTime(row.text, Fraction::refused), row.strict);
    EXPECT_EQ(parseInternetDateTime(row.text, Fraction::allowed), row.lenient);
  }
}

TEST(InternetDateTime, FormatsUtcWithWholeSeconds) {
  EXPECT_EQ(formatInternetDateTime(utc(2025, 3, 4, 8, 30, 0)), "2025-03-04T08:30:00Z");
  // 999 ms are cut off, not rounded, or this would read 08:31:00.
  EXPECT_EQ(formatInternetDateTime(utc(2025, 3, 4, 8, 30, 59, 999)), "2025-03-04T08:30:59Z");
  // This instant is -500 ms from the epoch. Cutting towards zero would print 1970-01-01T00:00:00Z,
  // so the formatter must round down.
  EXPECT_EQ(formatInternetDateTime(utc(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace tavori
