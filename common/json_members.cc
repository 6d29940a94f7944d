/*
 * Narrows JSON numbers in steps: the range check builds on the int64 reader, which turns to the
 * double reader only for what is not stored as an integer, since a double would round some
 * integers above 2^53.
 */
#include "common/json_members.h"

#include <cmath>

namespace tavori {

std::optional<double> wholeNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<double>();
  if (!value.is_number_float()) return std::nullopt;
  double number = value.get<double>();
  // Infinity equals its own truncation, so it needs a test of its own.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  return number;
}

std::optional<std::int64_t> wholeInteger(const nlohmann::json& value) {
  // Unsigned values go first: is_number_integer() is true for them too, and 2^63 read as int64
  // would turn negative.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  std::optional<double> number = wholeNumber(value);
  // 2^63 is the first double outside int64; every whole double below it converts exactly.
  if (!number || *number >= 0x1p63 || *number < -0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

std::optional<std::uint64_t> wholeNumberBetween(const nlohmann::json& value, std::uint64_t least,
                                                std::uint64_t most) {
  std::optional<std::int64_t> number = wholeInteger(value);
  // Tested before the cast, which would turn -1 into 2^64 - 1.
  if (!number || *number < 0) return std::nullopt;
  auto whole = static_cast<std::uint64_t>(*number);
  if (whole < least || whole > most) return std::nullopt;
  return whole;
}

}  // namespace tavori
