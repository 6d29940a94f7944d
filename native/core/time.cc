/*
 * Turns date text into instants or calendar days, and instants back into UTC text. Both parsers
 * move one index through the text with two small helpers, which advance it past a piece only when
 * that piece matches, and they check ranges once the pieces are read. The formatter fills a fixed
 * template digit by digit.
 */
#include "native/core/time.h"

#include "common/ascii.h"

namespace tavori {

namespace {

/// Reads exactly `count` ASCII digits at `at`, advancing past them.
bool digits(std::string_view text, std::size_t& at, int count, int& value) {
  if (!readDigits(text, at, static_cast<std::size_t>(count), value)) return false;
  at += static_cast<std::size_t>(count);
  return true;
}

// A mismatch or the end of the text leaves `at` where it was, so a caller can try another
// character at the same place, as the zone designator below does.
bool literal(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<Instant> parseInternetDateTime(std::string_view text, Fraction fraction) {
  using namespace std::chrono;
  std::size_t at = 0;
  int year, month, day, hour, minute, second;
  if (!digits(text, at, 4, year) || !literal(text, at, '-') || !digits(text, at, 2, month) ||
      !literal(text, at, '-') || !digits(text, at, 2, day) || !literal(text, at, 'T') ||
      !digits(text, at, 2, hour) || !literal(text, at, ':') || !digits(text, at, 2, minute) ||
      !literal(text, at, ':') || !digits(text, at, 2, second))
    return std::nullopt;

  milliseconds fractionPart{0};
  if (at < text.size() && text[at] == '.') {
    if (fraction == Fraction::refused) return std::nullopt;
    ++at;
    std::size_t first = at;
    // The digits weigh 100, 10 and 1 ms, then 0, so later ones are read but add nothing: ".5"
    // gives 500 ms and ".1239" gives 123 ms.
    int scale = 100;
    while (at < text.size() && isAsciiDigit(text[at])) {
      fractionPart += milliseconds{(text[at] - '0') * scale};
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }

  minutes offset{0};
  // A "Z" is consumed by the test itself and leaves the offset at zero.
  if (literal(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at++] == '-' ? -1 : 1;
    int offsetHours, offsetMinutes;
    if (!digits(text, at, 2, offsetHours) || !literal(text, at, ':') ||
        !digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
      return std::nullopt;
    // The sign covers the minutes too: "-05:30" is -330 minutes.
    offset = sign * (hours{offsetHours} + minutes{offsetMinutes});
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  date::year_month_day ymd{date::year{year}, date::month(month), date::day(day)};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  auto local = date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second};
  // Local time is ahead of UTC by the offset, so 12:00 at "+02:00" becomes 10:00 UTC.
  return Instant{local - offset + fractionPart};
}

std::optional<date::year_month_day> parseCalendarDay(std::string_view text) {
  // Years of more than four digits would round-trip too, but no event file can hold them.
  std::size_t at = 0;
  int year, month, day;
  // The length check comes first: it keeps both direct reads of `text` in bounds and leaves no
  // room for trailing text.
  if (text.size() != 10 || !digits(text, at, 4, year) || text[at++] != '-' ||
      !digits(text, at, 2, month) || text[at++] != '-' || !digits(text, at, 2, day))
    return std::nullopt;
  // The formatter's year is the year of the era: there is no year 0000 to write back.
  if (year == 0) return std::nullopt;
  date::year_month_day parsed{date::year{year}, date::month(static_cast<unsigned>(month)),
                              date::day(static_cast<unsigned>(day))};
  if (!parsed.ok()) return std::nullopt;
  return parsed;
}

std::string formatInternetDateTime(Instant instant) {
  using namespace std::chrono;
  // Rounding down, not toward zero, puts half a second before 1970 at 23:59:59 on December 31,
  // 1969, and keeps the time of day below from going negative.
  sys_seconds whole = floor<seconds>(instant);
  date::sys_days day = floor<date::days>(whole);
  date::year_month_day ymd{day};
  int year = static_cast<int>(ymd.year());
  // A calendar read formats two of these per event; the stream-based formatter costs twenty
  // times more than writing the digits.
  if (year < 0 || year > 9999) return date::format("%FT%TZ", whole);
  date::hh_mm_ss<seconds> time{whole - day};
  std::string text = "0000-00-00T00:00:00Z";
  // Fills the field from its last digit backwards, so short values keep leading zeros: 6 in width
  // 2 gives "06".
  auto put = [&](std::size_t at, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10)
      text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(year), 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, static_cast<unsigned>(time.hours().count()), 2);
  put(14, static_cast<unsigned>(time.minutes().count()), 2);
  put(17, static_cast<unsigned>(time.seconds().count()), 2);
  return text;
}

}  // namespace tavori
