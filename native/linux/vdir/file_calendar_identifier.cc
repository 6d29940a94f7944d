/*
 * Joins folder and file names into slash-separated identifiers and takes them apart again,
 * refusing names that break isStoreName. Encoding makes no such check here, so callers must pass
 * valid names. An event identifier is cut at its third slash: the front goes through
 * decodeIdentifier, the rest is decoded separately as a series key.
 */
#include "native/linux/vdir/file_calendar_identifier.h"

#include "common/encoding.h"
#include "native/linux/stores/store_identifier.h"

namespace tavori::linux_platform {

namespace {

constexpr std::size_t longestName = 255;

}  // namespace

bool isStoreName(std::string_view name) {
  return !name.empty() && name.size() <= longestName && name.front() != '.' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string encodeIdentifier(const std::vector<std::string_view>& names) {
  return joinIdentifier("", names);
}

std::string seriesIdentifier(const std::string& fileIdentifier, std::string_view key) {
  std::string identifier = fileIdentifier;
  appendIdentifierPart(identifier, key);
  return identifier;
}

bool isSeriesKey(std::string_view key) {
  return key.size() <= longestSeriesKey && key.find('\0') == std::string_view::npos;
}

std::optional<EventLocation> decodeEventIdentifier(std::string_view identifier) {
  // The file's three names, then perhaps the series.
  std::size_t slashes = 0, at = 0;
  // Stops just past the third slash: for "a/b/c/uid", at ends at 6, giving the names "a/b/c" and
  // the key "uid".
  for (; at < identifier.size() && slashes < 3; ++at)
    if (identifier[at] == '/') ++slashes;
  std::optional<EventLocation> location;
  if (slashes < 3) {
    std::optional<std::vector<std::string>> names = decodeIdentifier(identifier, 3);
    if (names) location = EventLocation{std::move(*names), std::nullopt};
    return location;
  }
  // Bounds the input before decoding: an escaped byte takes three characters, so 1024 key bytes
  // need at most 3072.
  if (identifier.size() - at > 3 * longestSeriesKey) return location;
  std::optional<std::vector<std::string>> names = decodeIdentifier(identifier.substr(0, at - 1), 3);
  std::optional<std::string> key = percentDecoded(identifier.substr(at));
  // The bound above counts encoded characters, so a key of 2000 plain letters passes it and is
  // refused here.
  if (names && key && isSeriesKey(*key))
    location = EventLocation{std::move(*names), std::move(key)};
  return location;
}

std::optional<std::vector<std::string>> decodeIdentifier(std::string_view identifier,
                                                         std::size_t count) {
  // Three escaped bytes per byte of each name, plus the separators.
  return splitIdentifier(identifier, "", count, count * (3 * longestName + 1), isStoreName);
}

}  // namespace tavori::linux_platform
