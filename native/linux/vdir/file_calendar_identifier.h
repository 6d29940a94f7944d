// The identifiers the file-backed calendar store hands out: where a source, calendar or event
// lives under the store's root, encoded so that they are plain ASCII and can be checked before
// any file is touched.
//
// An identifier is the percent-encoded folder and file names joined by "/": "source" for a
// source, "source/calendar" for a calendar, "source/calendar/name" for the event in
// "source/calendar/name.ics". Bytes other than ASCII letters, digits and "-._~" are written as
// "%XX" with upper-case hex digits, so every name has exactly one identifier.
//
// A file that holds several series (one VEVENT per UID, as a calendar exported from another
// program and saved whole) gives each series an identifier of its own: the file's, "/", and the
// series' UID encoded the same way ("" for the series without UID). A file of one series keeps
// the file's identifier alone, so such identifiers stay what they always were. An identifier a
// read reported keeps naming its series while the file holds it: when the store removes all series
// of a file but one, it marks the calendar (seriesIdentifiersMarker in ical_event.h), and a marked
// file is named as one of several however many series it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori::linux_platform {

/// A folder or file name the store may open: not empty, at most 255 bytes, no "/" or NUL, and
/// not starting with "." (which also rules out "." and ".."; hidden names are temporary files
/// and other programs' metadata).
bool isStoreName(std::string_view name);

/// The identifier of the path made of `names`, each of which must pass isStoreName.
std::string encodeIdentifier(const std::vector<std::string_view>& names);

/// The `count` names of `identifier`, or nullopt unless it is exactly what encodeIdentifier
/// writes for `count` names that pass isStoreName. Anything else (separators or ".." in a name,
/// NUL, non-ASCII or overlong text, lower-case or malformed escapes) names nothing.
std::optional<std::vector<std::string>> decodeIdentifier(std::string_view identifier,
                                                         std::size_t count);

/// The longest UID a series of a file of several series may have to get an identifier: longer ones
/// are no UID a calendar program makes.
constexpr std::size_t longestSeriesKey = 1024;

/// Whether a series of `key` can be named in an identifier: at most longestSeriesKey bytes, no NUL.
bool isSeriesKey(std::string_view key);

/// The identifier of the series `key` of the file whose identifier is `fileIdentifier`.
std::string seriesIdentifier(const std::string& fileIdentifier, std::string_view key);

/// Where an event identifier leads: the source, calendar and file names, and the series when it
/// names one of a file of several.
struct EventLocation {
  std::vector<std::string> names;
  std::optional<std::string> series;
};

/// The location of `identifier`, or nullopt unless it is exactly what encodeIdentifier (three
/// names) or seriesIdentifier writes.
std::optional<EventLocation> decodeEventIdentifier(std::string_view identifier);

}  // namespace tavori::linux_platform
