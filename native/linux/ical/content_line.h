// What iCalendar and vCard content lines share: `NAME;PARAM="a:b";PARAM=c:value`, where a value
// begins after the first colon outside double quotes (a quoted parameter may hold colons).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavori::linux_platform {

/// The index of the first `stop` at or after `from` outside double quotes, or text.size().
constexpr std::size_t findUnquoted(std::string_view text, std::size_t from, char stop) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == stop && !quoted) return i;
  }
  return text.size();
}

struct NameAndValue {
  /// Up to the first ";" or ":" (the whole line when it has neither).
  std::string_view name;
  /// After the first colon outside quotes; none when the line has no such colon.
  std::optional<std::string_view> value;
};

constexpr NameAndValue splitContentLine(std::string_view line) {
  std::string_view name = line.substr(0, line.find_first_of(";:"));
  std::size_t colon = findUnquoted(line, name.size(), ':');
  if (colon == line.size()) return {name, std::nullopt};
  return {name, line.substr(colon + 1)};
}

}  // namespace tavori::linux_platform
