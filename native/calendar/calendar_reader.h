// "calendar": the Calendar permission, its privacy pane, and the read of the user's events of a
// window.
#pragma once

#include <optional>

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/core/command.h"
#include "native/core/json.h"
#include "native/core/ports.h"
#include "native/core/reply.h"

namespace tavori {

/// The longest window a read may ask for: 366 days of 86,400 seconds, inclusive.
inline constexpr std::chrono::seconds longestCalendarWindow{31'622'400};

inline constexpr const char* calendarAccessError =
    "Allow full Calendar access in System Settings to read your events.";
inline constexpr const char* calendarWindowError = "Choose a calendar window of at most one year.";

/// What a "calendar" request asks, in the order the command decides it.
struct CalendarRequest {
  /// "settings": true opens the Calendars pane and replies the state.
  bool openSettings = false;
  /// "action": "read" reads the events of the window.
  bool read = false;
  /// "request": true asks the user when they were never asked.
  bool request = false;
};

CalendarRequest calendarRequest(const Json& request);

/// The instants a read covers: the end strictly after the start, at most
/// `longestCalendarWindow` apart.
struct CalendarWindow {
  Instant start;
  Instant end;
};

/// The request's window; none when "start" or "end" is missing, not a string, not an internet
/// date-time without fractional seconds, or when the two do not make a window as above.
std::optional<CalendarWindow> calendarWindow(const Json& request);

/// Reads the window's events into `records` ({"events": [record, ...]}), in the store's order,
/// the store's parts on up to `workers` threads. The members after the array (none), or the
/// access error, decided before the window counts, or the window error for no window; either
/// failure comes before any record. `systemZone` names floating events.
CommandResult calendarReply(const std::optional<CalendarWindow>& window, PrivacyAuthority& privacy,
                            CalendarStore& store, const date::time_zone& systemZone,
                            unsigned workers, RecordsReply& records);

/// Appends the nine-key record of one event to `out`: times in UTC with whole seconds, absent
/// text as "" (but an absent title as "Untitled event"), and `systemZone`'s name for an event
/// without a zone. False when a text is not UTF-8.
bool appendEventRecord(std::string& out, const Event& event, const date::time_zone& systemZone);

}  // namespace tavori
