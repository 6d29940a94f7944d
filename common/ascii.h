// ASCII character classes and letter case, with the locale left out on purpose: every parser
// here reads formats whose grammar is ASCII (iCalendar and vCard names, date-times, identifiers,
// version numbers, hex and base64). Where a user's text is compared with a fixed name, the caller
// says why folding ASCII alone is enough.
#pragma once

#include <string>
#include <string_view>

namespace tavori {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool isAsciiLetter(char c) { return isAsciiUpper(c) || (c >= 'a' && c <= 'z'); }

constexpr bool isAsciiLetterOrDigit(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

/// 0 to 15 for a hex digit in either case, -1 for anything else.
constexpr int hexDigitValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The hex digit of the low four bits of `value`: lower case, or upper case when `upper`.
constexpr char hexDigit(unsigned value, bool upper = false) {
  constexpr char digits[] = "0123456789abcdef";
  char digit = digits[value & 0xF];
  return upper && digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

/// Reads the number that exactly `count` ASCII digits at `at` of `text` write into `value`; false
/// when fewer are there.
constexpr bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at > text.size() || count > text.size() - at) return false;
  value = 0;
  for (char c : text.substr(at, count)) {
    if (!isAsciiDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

constexpr char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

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
