// The series of a calendar file that holds several (a calendar exported from another program and
// saved whole into a calendar folder: one VCALENDAR, many UIDs), cut out of its text and put
// back, so that changing or removing one series leaves every other byte of the file as it was.
//
// The text's components are paired with libical's reading of them by what they are, never by
// where they stand (libical hands a calendar's VTIMEZONEs out first, in reverse order): each
// VEVENT and VTIMEZONE block is read on its own and must read exactly as one component of the
// whole file's reading does. A VEVENT belongs to the series of its UID; a VTIMEZONE is known by
// its TZID; every other component (VTODO, VJOURNAL, VFREEBUSY, X- components) stays where and as
// it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavori::linux_platform {

/// The byte-order mark some programs start a UTF-8 file with: read past, and kept on a rewrite.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

/// The calendar in `text` with only the VEVENTs of the series `key` (seriesKeyOf) and all its
/// VTIMEZONEs: a file of that series alone, to be read and written as any other. nullopt when
/// the text's components cannot be paired one to one with what libical reads of them.
std::optional<std::string> seriesAlone(const std::string& text, const std::string& key);

struct SplicedCalendar {
  std::string text;
  /// Nothing is left but the calendar's own wrapper and zones nothing names: the file can go.
  bool empty = false;
};

/// `text` with the VEVENTs of the series `key` replaced by those of `written` (the calendar
/// seriesAlone gave, as written back), or removed when `written` is null. Every other component
/// stays byte for byte. A VTIMEZONE of `written` whose TZID the file lacks is added before the
/// series; one the series named goes once nothing left in the file (a component, a property of
/// the calendar) names it. What is added takes the file's own line ends. A removal that leaves
/// one series of several also marks the calendar (seriesIdentifiersMarker), so that the series
/// keeps the identifier it was read with. nullopt when either text cannot be paired with what
/// libical reads of it.
std::optional<SplicedCalendar> replaceSeries(const std::string& text, const std::string& key,
                                             const std::string* written);

}  // namespace tavori::linux_platform
