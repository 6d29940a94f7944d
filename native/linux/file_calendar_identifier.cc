/*
 * Turns lists of folder and file names into one ASCII string and back, refusing on the way back
 * what the encoder would not have written. Both directions share isPlain, which fixes the bytes
 * that stand for themselves, so a change there changes which existing identifiers still decode.
 * decodeIdentifier splits at "/" and checks each unescaped piece with isStoreName.
 * decodeEventIdentifier accepts a fourth part, a series key, which is unescaped but not held to
 * the rules for names.
 */
#include "native/linux/file_calendar_identifier.h"

namespace tavori::linux_platform {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";
constexpr std::size_t longestName = 255;

bool isPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is refused: it would give a second spelling of the same name
}

void appendEncoded(std::string& out, std::string_view name) {
  for (char c : name) {
    if (isPlain(c)) {
      out += c;
    } else {
      // A byte above 0x7F may be negative as a char and would index hexDigits below zero. 0xC3
      // gives 12 and 3, written "%C3".
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 0xF];
    }
  }
}

/// The bytes `encoded` stands for, when it is exactly how appendEncoded writes them.
std::optional<std::string> decodeBytes(std::string_view encoded) {
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (isPlain(c)) {
      name += c;
      continue;
    }
    // An escape needs two characters after "%": with "%4" at the end, i + 2 equals the size and
    // the text is refused.
    if (c != '%' || i + 2 >= encoded.size()) return std::nullopt;
    int high = hexValue(encoded[i + 1]), low = hexValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char decoded = static_cast<char>(high << 4 | low);
    if (isPlain(decoded)) return std::nullopt;  // an escape where the plain byte belongs
    name += decoded;
    i += 2;
  }
  return name;
}

std::optional<std::string> decodeName(std::string_view encoded) {
  std::optional<std::string> name = decodeBytes(encoded);
  if (!name || !isStoreName(*name)) return std::nullopt;
  return name;
}

}  // namespace

bool isStoreName(std::string_view name) {
  return !name.empty() && name.size() <= longestName && name.front() != '.' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string encodeIdentifier(const std::vector<std::string_view>& names) {
  std::string identifier;
  for (std::string_view name : names) {
    if (!identifier.empty()) identifier += '/';
    appendEncoded(identifier, name);
  }
  return identifier;
}

// `fileIdentifier` is already encoded, `key` is not. A "/" in the key becomes "%2F", so the
// separators stay countable.
std::string seriesIdentifier(const std::string& fileIdentifier, std::string_view key) {
  std::string identifier = fileIdentifier + '/';
  appendEncoded(identifier, key);
  return identifier;
}

bool isSeriesKey(std::string_view key) {
  return key.size() <= longestSeriesKey && key.find('\0') == std::string_view::npos;
}

std::optional<EventLocation> decodeEventIdentifier(std::string_view identifier) {
  // The file's three names, then perhaps the series.
  std::size_t slashes = 0, at = 0;
  // Stops just past the third "/". For "a/b/c/k" `at` becomes 6: the file part is the first 5
  // characters and the key starts at 6.
  for (; at < identifier.size() && slashes < 3; ++at)
    if (identifier[at] == '/') ++slashes;
  std::optional<EventLocation> location;
  if (slashes < 3) {
    std::optional<std::vector<std::string>> names = decodeIdentifier(identifier, 3);
    if (names) location = EventLocation{std::move(*names), std::nullopt};
    return location;
  }
  // A key byte takes at most three characters, so a longer rest is refused before it is decoded.
  if (identifier.size() - at > 3 * longestSeriesKey) return location;
  std::optional<std::vector<std::string>> names = decodeIdentifier(identifier.substr(0, at - 1), 3);
  std::optional<std::string> key = decodeBytes(identifier.substr(at));
  if (names && key && isSeriesKey(*key))
    location = EventLocation{std::move(*names), std::move(key)};
  return location;
}

std::optional<std::vector<std::string>> decodeIdentifier(std::string_view identifier,
                                                         std::size_t count) {
  // Three escaped bytes per byte of each name, plus the separators.
  if (identifier.size() > count * (3 * longestName + 1)) return std::nullopt;
  std::vector<std::string> names;
  while (names.size() < count) {
    std::size_t slash = identifier.find('/');
    bool last = names.size() + 1 == count;
    // The last name must have no "/" after it and an earlier one must have one, so too many and
    // too few names both fail.
    if (last != (slash == std::string_view::npos)) return std::nullopt;
    std::optional<std::string> name = decodeName(identifier.substr(0, slash));
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
    identifier.remove_prefix(last ? identifier.size() : slash + 1);
  }
  return names;
}

}  // namespace tavori::linux_platform
