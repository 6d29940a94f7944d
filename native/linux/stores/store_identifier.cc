/*
 * Builds store identifiers and takes them apart again. Splitting cuts at "/" before it decodes, so
 * both directions depend on the encoding to escape a "/" inside a part.
 */
#include "native/linux/stores/store_identifier.h"

#include "common/encoding.h"

namespace tavori::linux_platform {

std::string joinIdentifier(std::string_view prefix, const std::vector<std::string_view>& parts) {
  std::string identifier(prefix);
  for (std::size_t at = 0; at < parts.size(); ++at) {
    if (at > 0) identifier += '/';
    appendPercentEncoded(identifier, parts[at]);
  }
  return identifier;
}

// Needs an identifier that already holds a part: added to a bare "eds:", "a" gives "eds:/a", which
// splits with an empty first part.
void appendIdentifierPart(std::string& identifier, std::string_view part) {
  identifier += '/';
  appendPercentEncoded(identifier, part);
}

std::optional<std::vector<std::string>> splitIdentifier(std::string_view identifier,
                                                        std::string_view prefix, std::size_t count,
                                                        std::size_t longest,
                                                        bool (*isPart)(std::string_view)) {
  if (identifier.size() > longest || !identifier.starts_with(prefix)) return std::nullopt;
  identifier.remove_prefix(prefix.size());
  std::vector<std::string> parts;
  while (parts.size() < count) {
    std::size_t slash = identifier.find('/');
    bool last = parts.size() + 1 == count;
    // Every part but the last must be followed by a slash, and the last by none: for a count of 2,
    // "a" fails in the first round and "a/b/c" in the second.
    if (last != (slash == std::string_view::npos)) return std::nullopt;
    std::optional<std::string> part = percentDecoded(identifier.substr(0, slash));
    // `isPart` judges the decoded text, so it sees "%2F" as "/".
    if (!part || !isPart(*part)) return std::nullopt;
    parts.push_back(std::move(*part));
    identifier.remove_prefix(last ? identifier.size() : slash + 1);
  }
  return parts;
}

}  // namespace tavori::linux_platform
