// ASCII letter case. The names compared with it are ASCII by their formats' grammar (iCalendar
// and vCard property and parameter names, URL schemes, weekday names); where a user's text is
// compared with a fixed name, the caller says why folding ASCII alone is enough.
#pragma once

#include <string>
#include <string_view>

namespace tavori {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

/// A space or a tab: what folds a content line, and what blanks around a value are.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace tavori
