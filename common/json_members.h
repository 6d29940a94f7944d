// Strict reading of JSON members, for the helper's requests and the update framework's feeds
// and settings alike: a member counts only when it has the JSON type its reader expects, and
// any other type reads as if it were absent.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavori {

/// The member `key` of `object`, or null when `object` is not an object or has no such member.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

/// The member's text when it is a JSON string, else null.
inline const std::string* stringMember(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

/// `value` when it is a whole number from `least` to `most`, written as an integer or as a whole
/// floating-point value; else nothing (negative integers and booleans included).
inline std::optional<std::uint64_t> wholeNumberBetween(const nlohmann::json& value,
                                                       std::uint64_t least, std::uint64_t most) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number >= least && number <= most) return number;
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    if (number >= static_cast<double>(least) && number <= static_cast<double>(most) &&
        std::floor(number) == number) {
      return static_cast<std::uint64_t>(number);
    }
  }
  return std::nullopt;
}

}  // namespace tavori
