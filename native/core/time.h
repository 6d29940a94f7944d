// Instants and their internet date-time text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

namespace tavori {

/// A point in time. Milliseconds are as fine as any date text the host sends us can be.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

enum class Fraction { refused, allowed };

/// Parses an RFC 3339 internet date-time: full date with dashes, "T", time with colons and
/// seconds, and a zone designator "Z" or a signed "hh:mm" offset. Fractional seconds (one or
/// more digits after a ".", kept to the millisecond) are accepted only when `fraction` allows
/// them. Anything else, including impossible dates such as February 30, gives nullopt.
std::optional<Instant> parseInternetDateTime(std::string_view text, Fraction fraction);

/// A day written "yyyy-MM-dd", read the way a non-lenient parser reads it and accepting only text
/// that writing the day back reproduces: four-digit year 0001 to 9999, two-digit month and day, a
/// day the calendar has (2024-02-29 yes, 2025-02-29 no), nothing before or after it. So
/// "2025-6-30", " 2025-06-30" and "2025-06-30x" are not days.
std::optional<date::year_month_day> parseCalendarDay(std::string_view text);

/// `instant` in UTC as "yyyy-MM-ddTHH:mm:ssZ", whole seconds (fractions are dropped).
std::string formatInternetDateTime(Instant instant);

}  // namespace tavori
