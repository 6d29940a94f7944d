// "calendar" with the action "read": the user's events of a window.
#pragma once

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/core/helper.h"
#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

/// The longest window a read may ask for: 366 days of 86,400 seconds, inclusive.
inline constexpr std::chrono::seconds longestCalendarWindow{31'622'400};

inline constexpr const char* calendarAccessError =
    "Allow full Calendar access in System Settings to read your events.";
inline constexpr const char* calendarWindowError = "Choose a calendar window of at most one year.";

/// The reply to a read: {"events": [record, ...]} in the store's order, or the access error
/// (checked before anything of the request is looked at), or the window error when "start" or
/// "end" is missing, not a string, not an internet date-time without fractional seconds, when
/// the end is not strictly after the start, or when the span exceeds `longestCalendarWindow`.
/// `systemZone` names floating events.
Json calendarReply(const Json& request, PrivacyAuthority& privacy, CalendarStore& store,
                   const date::time_zone& systemZone);

/// The nine-key record of one event: times in UTC with whole seconds, absent text as "" (but an
/// absent title as "Untitled event"), and `systemZone`'s name for an event without a zone.
Json eventRecord(Event event, const date::time_zone& systemZone);

/// Replies the events of the request's window, or one of its errors, and ends the run.
void readCalendar(Helper& helper);

}  // namespace tavori
