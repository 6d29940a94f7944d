// The series of a calendar file that holds several (a calendar exported from another program and
// saved whole into a calendar folder: one VCALENDAR, many UIDs), cut out of its text and put
// back, so that changing or removing one series leaves every other byte of the file as it was.
#pragma once

#include <optional>
#include <string>

namespace tavori::linux_platform {

/// The calendar in `text` with only the VEVENTs of the series `key` (seriesKeyOf) and all its
/// VTIMEZONEs: a file of that series alone, to be read and written as any other. nullopt when
/// the text's components cannot be matched one to one with what libical reads of them.
std::optional<std::string> seriesAlone(const std::string& text, const std::string& key);

/// `text` with the VEVENTs of the series `key` replaced by those of `written` (the calendar
/// seriesAlone gave, as written back), or removed when `written` is null. Every other VEVENT
/// and component stays byte for byte; a VTIMEZONE of `written` whose TZID the file lacks is
/// added before the series, and one no VEVENT refers to any more is removed. nullopt when
/// either text cannot be matched with what libical reads of it.
std::optional<std::string> replaceSeries(const std::string& text, const std::string& key,
                                         const std::string* written);

}  // namespace tavori::linux_platform
