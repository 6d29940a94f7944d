#include "native/core/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavori {

bool flag(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<double> wholeNumber(const Json& value) {
  if (value.is_number_integer()) return value.get<double>();
  if (!value.is_number_float()) return std::nullopt;
  double number = value.get<double>();
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  return number;
}

std::optional<std::int64_t> wholeInteger(const Json& value) {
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

namespace {

/// The deepest nesting of arrays and objects in `text`, counted without parsing; brackets inside
/// strings do not count. Unbalanced text is left for the parser to refuse.
int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parseRequest(std::string_view text) {
  // No JSON text holds a NUL byte, but the parser takes one for the end of its input and would
  // act on whatever came before it.
  if (text.find('\0') != std::string_view::npos) return Json::object();
  if (nestingDepth(text) > maxRequestDepth) return Json::object();
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

}  // namespace tavori
