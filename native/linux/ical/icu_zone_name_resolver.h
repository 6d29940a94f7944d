// The zone-name resolver of the Linux adapters: Windows zone identifiers through the list ICU
// keeps of them, display names through the cities they list, the UTC names by name.
#pragma once

#include "native/linux/ical/zone_name_resolver.h"

namespace tavori::linux_platform {

/// ICU's own zone data is older than the system's database, so only its mapping of Windows
/// identifiers is used; every name it gives is checked against the database in
/// /usr/share/zoneinfo and taken to the zone it links to there ("Asia/Calcutta" is
/// "Asia/Kolkata"). Display names ("(UTC+01:00) Amsterdam, Berlin, …", also the older
/// "(GMT+01.00) Amsterdam / Berlin / …") stand for the zone of the first city they list that
/// names a zone of the database; a few list no such city ("(UTC-05:00) Eastern Time (US &
/// Canada)") and are looked up in a small table of the Windows zones they belong to.
class IcuZoneNameResolver final : public ZoneNameResolver {
 public:
  std::optional<std::string> databaseZone(std::string_view name) const override;
};

/// The resolver every reader of a run shares (it holds nothing but the names it looked up).
const ZoneNameResolver& icuZoneNames();

}  // namespace tavori::linux_platform
