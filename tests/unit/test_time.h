// Instants and zones as the tests write them: RFC 3339 text and the database's zone names.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "native/core/zone.h"

namespace tavori::testing {

/// The instant `text` names, with or without fractional seconds. A test's own typo throws, so it
/// fails that test by name instead of reading an empty optional.
inline Instant at(std::string_view text) {
  std::optional<Instant> instant = parseInternetDateTime(text, Fraction::allowed);
  if (!instant) throw std::invalid_argument("not an internet date-time: " + std::string(text));
  return *instant;
}

/// The database zone `name`; a name the database lacks throws, as for at().
inline const date::time_zone& zone(std::string_view name) {
  const date::time_zone* found = findZone(name);
  if (!found) throw std::invalid_argument("no such zone: " + std::string(name));
  return *found;
}

inline const date::time_zone& berlin() { return zone("Europe/Berlin"); }

}  // namespace tavori::testing
