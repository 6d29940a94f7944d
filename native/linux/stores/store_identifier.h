// The identifiers every store hands out: the store's prefix (none for the vdir folders, "eds:"
// for the desktop's store) and the item's parts, each percent-encoded, joined by "/". The
// combined stores route an identifier to its store by the prefix; see docs/stores.md.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori::linux_platform {

/// `prefix`, then `parts`, each percent-encoded, joined by "/".
std::string joinIdentifier(std::string_view prefix, const std::vector<std::string_view>& parts);

/// Appends "/" and `part` percent-encoded.
void appendIdentifierPart(std::string& identifier, std::string_view part);

/// The `count` parts of `identifier`, or none unless it is exactly what joinIdentifier writes for
/// `prefix` and `count` parts that `isPart` accepts, in at most `longest` bytes.
std::optional<std::vector<std::string>> splitIdentifier(std::string_view identifier,
                                                        std::string_view prefix, std::size_t count,
                                                        std::size_t longest,
                                                        bool (*isPart)(std::string_view));

}  // namespace tavori::linux_platform
