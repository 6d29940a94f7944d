// The mirror event writer: the host's "event" object onto a store event, then the save.
//
//   {"title": "Standup", "start_time": "2025-03-04T09:30:00+01:00",
//    "end_time": "2025-03-04T09:45:00.000Z", "all_day": false, "timezone": "Europe/Berlin",
//    "location": "Room 4", "description": "Notes", "reminder": 15, "recurrence": {...}}
//
// "title", "start_time" and "end_time" are required; every other field is optional.
#pragma once

#include <optional>
#include <string>

#include <date/tz.h>

#include "common/expected.h"
#include "native/calendar/calendar_error.h"
#include "native/calendar/calendar_store.h"
#include "native/calendar/recurrence.h"
#include "native/core/json.h"
#include "native/core/time.h"

namespace tavori {

/// The instant a mirror date names: a JSON string holding an RFC 3339 internet date-time, with or
/// without fractional seconds. None for anything else: no value, numbers, a date without a time,
/// a time without a zone designator.
std::optional<Instant> mirrorDate(const Json* value);

/// The request's "event" object, read once.
struct MirrorEvent {
  std::string title = {};
  Instant start{};
  Instant end{};
  bool allDay = false;
  /// The zone "timezone" names, and that name as written (a link's name stays the link's);
  /// null for a name the zone database does not know, which leaves the event floating rather
  /// than failing it.
  const date::time_zone* zone = nullptr;
  std::string zoneName = {};
  std::optional<std::string> location = {};
  std::optional<std::string> notes = {};
  /// "reminder": minutes before the start, any whole number.
  std::optional<double> reminderMinutes = {};
  MirrorRecurrence recurrence = {};
};

/// Reads `object` (the request's "event" value, null when absent). None, which makes the event
/// `invalid`, when it is not an object, the title is not a string, a date does not parse, or the
/// end is not after the start.
std::optional<MirrorEvent> mirrorEvent(const Json* object);

/// Writes `fields` onto `event`, saves that with its later occurrences and commits, and returns
/// the identifier the store gave. Every field is written, so an update that leaves a key out
/// clears what the event had.
///
/// Fails with `invalid` before anything is saved when an all-day event does not cover at least
/// one whole day; `event` then holds fields that must not be saved. Fails with the store's error
/// when the save does, and with `invalid` when the saved event has no identifier.
///
/// All-day events cover the days on which start and end fall in the event's zone (the end day
/// excluded); each day is stored from its first instant in `systemZone`, and the event becomes
/// floating. A day `systemZone` skips entirely is `invalid`. Floating events read their days in
/// `systemZone` too.
Expected<std::string, MirrorError> writeMirrorEvent(CalendarStore& store, Event& event,
                                                    const MirrorEvent& fields,
                                                    const date::time_zone& systemZone);

}  // namespace tavori
