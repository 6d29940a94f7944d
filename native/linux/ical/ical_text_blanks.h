// The blanks libical trims, recovered. libical trims the blanks at both ends of every value, and
// drops a text of blanks only as if it were empty; but a text is everything after the colon, and
// a title that starts with a space is what its writer meant. The event file reads the texts it
// models back whole from the lines as written.
#pragma once

#include <string_view>

#include <libical/ical.h>

namespace tavori::linux_platform {

/// Puts the blanks of SUMMARY, LOCATION and DESCRIPTION back into the VEVENTs of `root`, from the
/// lines as written in `text` (the text `root` was parsed from). A property whose trimmed text is
/// not what libical read is left as it is, so a line is never matched to the wrong property.
void keepTextBlanks(icalcomponent* root, std::string_view text);

}  // namespace tavori::linux_platform
