// Zone names other calendar programs write that are not the names of the system's zone
// database: Windows zone identifiers ("W. Europe Standard Time"), the display names of a
// well-known mail program's zone list ("(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm,
// Vienna"), and the UTC names of hosted mail servers ("tzone://Microsoft/Utc").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavori::linux_platform {

/// Which zone of the system's database such a name stands for. Abstract so that the calendar
/// readers stay apart from the mapping's source and can be tested against a table of names; the
/// real implementation is IcuZoneNameResolver (the Windows zone list that ICU keeps).
struct ZoneNameResolver {
  virtual ~ZoneNameResolver() = default;

  /// The name of the database zone (or link) `name` stands for, or nullopt for a name it does
  /// not know. Only the name is mapped: the zone's rules always come from the database or the
  /// file itself.
  virtual std::optional<std::string> databaseZone(std::string_view name) const = 0;
};

}  // namespace tavori::linux_platform
