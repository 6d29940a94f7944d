// The vdir store's folders and files as both its reading and its writing side see them: the
// names of its metadata, what it lists, the text of an event file (docs/calendar-store.md).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "native/calendar/calendar_store.h"
#include "native/linux/ical/ical_series.h"
#include "native/linux/vdir/file_calendar_identifier.h"

namespace tavori::linux_platform::vdir {

/// The local account of a store that has no account folder yet: like the platform's own local
/// account, it is there from the start, so a first calendar always has somewhere to go. Its
/// folder is made when that calendar is saved.
inline constexpr const char* implicitSourceName = "local";
/// An account's type and title. Hidden, so that the globs vdir programs are usually given
/// ("calendars/*/*") take it for no calendar; earlier versions read it without the dot, and
/// that name is still read while the new one is absent, and moved on the next write.
inline constexpr const char* sourceFile = ".source.json";
inline constexpr const char* legacySourceFile = "source.json";

/// Titles, account descriptions and the default calendar's name are a line or two; a file far
/// bigger than that is not one of them, and is never read whole.
inline constexpr std::size_t metadataSizeLimit = 64 * 1024;

bool isFolder(const std::filesystem::path& path);

/// Whether anything at all is at `path`: a marker counts even as a dangling link, and one that
/// cannot be looked at counts too, since the marker only ever takes rights away.
bool isPresent(const std::filesystem::path& path);

bool isWritable(const std::filesystem::path& path);

/// The names of the folders (or regular files) in `folder` that the store may open, in byte
/// order. An unreadable folder has none, and an entry whose kind cannot be told (a link that
/// leads nowhere) is not one: a calendar program's folders are read as far as they can be.
std::vector<std::string> entries(const std::filesystem::path& folder, EntryKind kind);

inline constexpr std::string_view eventSuffix = ".ics";

/// The event files of a calendar folder, by name without ".ics".
std::vector<std::string> eventNames(const std::filesystem::path& folder);

std::string firstLine(std::string_view text);

/// A fresh random (version 4) UUID in lower case, or "" when the system has no randomness to
/// give.
std::string newName();

/// A calendar folder being built is ".<UUID>.new" (see saveCalendar).
bool isCalendarInTheMaking(std::string_view name);

SourceType sourceType(std::string_view type);

/// Gives an account's metadata under its old name the new one, unless the new one is there.
void moveLegacySourceFile(const std::filesystem::path& sourcePath);

/// An event file's text past the byte-order mark some programs start it with, which libical
/// would take for part of its first line; a rewrite puts the mark back.
struct EventText {
  std::string body;
  std::string_view mark;

  explicit EventText(std::string text) : body(std::move(text)) {
    if (body.starts_with(byteOrderMark)) {
      body.erase(0, byteOrderMark.size());
      mark = byteOrderMark;
    }
  }

  std::string rewritten(std::string_view text) const {
    return std::string(mark) + std::string(text);
  }
};

Instant now();

}  // namespace tavori::linux_platform::vdir
