// A quick look at an event file's text, so that a window read parses with libical only the
// files that can have an occurrence in the window. Parsing is most of the cost of a read, and a
// calendar holds years of past events.
#pragma once

#include <string_view>

#include "native/core/time.h"

namespace tavori::linux_platform {

/// False only when `text` holds a single VEVENT that does not repeat (no RRULE, RDATE or
/// RECURRENCE-ID) and whose DTSTART and DTEND, as written, lie more than two days outside
/// [start, end): no zone is that far from UTC, so the event cannot reach into the window
/// wherever its times are read. Anything unusual (no VEVENT, DURATION, a value it does not
/// recognise) answers true and leaves the decision to the full reading, which it never
/// anticipates for a file libical would read otherwise than its lines say. A file past its size
/// budget (ical_limits.h) answers false: it is never parsed.
bool mayOverlap(std::string_view text, Instant start, Instant end);

/// `text` without the VTIMEZONEs of zones that the system's database knows by their TZID. A
/// reading takes those zones from the database and never looks at their VTIMEZONE, and parsing
/// it is much of the cost of parsing a file. For reading only: a file written back keeps them.
std::string withoutDatabaseZones(std::string_view text);

}  // namespace tavori::linux_platform
