// Strict reading of JSON members, for the helper's requests and the update framework's feeds
// and settings alike: a member counts only when it has the JSON type its reader expects, and
// any other type reads as if it were absent. A flag counts only as the literal true, a string
// only as a JSON string, a whole number only as a number whose value is whole (2 and 2.0, not
// 1.5); booleans are never numbers.
#pragma once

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

/// True only when the member is the JSON literal true.
inline bool flag(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

/// The value when it is a JSON number with a whole value, of any magnitude.
std::optional<double> wholeNumber(const nlohmann::json& value);

/// As wholeNumber, but only for values an int64 holds exactly; larger magnitudes give nullopt.
std::optional<std::int64_t> wholeInteger(const nlohmann::json& value);

/// As wholeInteger, but only from `least` to `most` (both at most INT64_MAX).
std::optional<std::uint64_t> wholeNumberBetween(const nlohmann::json& value, std::uint64_t least,
                                                std::uint64_t most);

}  // namespace tavori
