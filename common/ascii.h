// ASCII letter case. The names compared with it are ASCII by their formats' grammar (iCalendar
// and vCard property and parameter names, URL schemes, weekday names); where a user's text is
// compared with a fixed name, the caller says why folding ASCII alone is enough.
#pragma once

#include <string>
#include <string_view>

namespace tavori {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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

}  // namespace tavori
