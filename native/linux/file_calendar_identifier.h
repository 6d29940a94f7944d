// The identifiers the file-backed calendar store hands out: where a source, calendar or event
// lives under the store's root, encoded so that they are plain ASCII and can be checked before
// any file is touched.
//
// An identifier is the percent-encoded folder and file names joined by "/": "source" for a
// source, "source/calendar" for a calendar, "source/calendar/name" for the event in
// "source/calendar/name.ics". Bytes other than ASCII letters, digits and "-._~" are written as
// "%XX" with upper-case hex digits, so every name has exactly one identifier.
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

}  // namespace tavori::linux_platform
