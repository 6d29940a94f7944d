// The weekday names of iCalendar's rules (BYDAY, BYDAY of a zone's yearly change).
#pragma once

namespace tavori::linux_platform {

/// Indexed from Sunday = 0, as the date library and the zone rules count.
inline constexpr const char* icalWeekdays[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

}  // namespace tavori::linux_platform
