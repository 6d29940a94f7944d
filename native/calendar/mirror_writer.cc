/*
 * Reads the host's event object into a MirrorEvent, then copies that onto a store event and saves
 * it. Parsing yields nothing unless the title and both dates hold up. Writing sets the plain
 * fields first, then folds all-day events onto whole days, and only then applies the recurrence,
 * which depends on the folded dates.
 */
#include "native/calendar/mirror_writer.h"

#include <cmath>

#include "native/calendar/local_day.h"
#include "native/core/zone.h"

namespace tavori {

namespace {

/// Moves an all-day event onto the whole days it names in `zone`; false when it names none.
bool foldOntoDays(Event& event, const date::time_zone& zone, const date::time_zone& systemZone) {
  date::year_month_day startDay = localDay(event.startDate, zone);
  date::year_month_day endDay = localDay(event.endDate, zone);
  // The day numbers are kept and the instants change. With an event zone of Berlin and a system
  // zone of New York, 2025-03-03T23:00Z is 4 March in Berlin and is stored as 2025-03-04T05:00Z,
  // New York's midnight.
  std::optional<Instant> start = startOfDay(startDay, systemZone);
  std::optional<Instant> end = startOfDay(endDay, systemZone);
  // The end day is excluded, so 09:30 to 09:45 on one day covers no whole day and is refused.
  // Nothing in `event` has been changed by this function yet.
  if (!start || !end || endDay <= startDay) return false;
  event.startDate = *start;
  event.endDate = *end;
  event.timeZone.reset();
  return true;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key) {
  if (const std::string* text = stringMember(object, key)) return *text;
  return std::nullopt;
}

}  // namespace

std::optional<Instant> mirrorDate(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return parseInternetDateTime(value->get_ref<const std::string&>(), Fraction::allowed);
}

std::optional<MirrorEvent> mirrorEvent(const Json* object) {
  if (!object || !object->is_object()) return std::nullopt;
  const std::string* title = stringMember(*object, "title");
  if (!title) return std::nullopt;
  std::optional<Instant> start = mirrorDate(member(*object, "start_time"));
  std::optional<Instant> end = mirrorDate(member(*object, "end_time"));
  if (!start || !end || *end <= *start) return std::nullopt;

  MirrorEvent fields{.title = *title, .start = *start, .end = *end};
  fields.allDay = flag(*object, "all_day");
  if (const std::string* zoneName = stringMember(*object, "timezone"))
    if ((fields.zone = findZone(*zoneName))) fields.zoneName = *zoneName;
  fields.location = optionalString(*object, "location");
  fields.notes = optionalString(*object, "description");
  if (const Json* reminder = member(*object, "reminder"))
    fields.reminderMinutes = wholeNumber(*reminder);
  fields.recurrence = mirrorRecurrence(member(*object, "recurrence"));
  return fields;
}

Expected<std::string, MirrorError> writeMirrorEvent(CalendarStore& store, Event& event,
                                                    const MirrorEvent& fields,
                                                    const date::time_zone& systemZone) {
  event.title = fields.title;
  event.startDate = fields.start;
  event.endDate = fields.end;
  event.allDay = fields.allDay;
  event.timeZone = fields.zone ? std::optional<std::string>(fields.zoneName) : std::nullopt;
  event.location = fields.location;
  event.notes = fields.notes;
  // From here on the event's days are read in its zone; an all-day event, once on its days, and
  // a floating one read theirs in the system's zone.
  const date::time_zone& zone = fields.zone ? *fields.zone : systemZone;
  if (event.allDay && !foldOntoDays(event, zone, systemZone)) return NativeCalendarError::invalid;

  event.alarms.clear();
  // Minutes before the start become negative seconds: 15 gives -900.
  if (fields.reminderMinutes)
    // Beyond about 1e306 minutes the offset overflows to infinity, which no store can keep.
    if (double offset = *fields.reminderMinutes * -60.0; std::isfinite(offset))
      event.alarms.push_back(Alarm{offset});

  // A folded event starts at midnight in the system zone, so its days must be read there. Berlin's
  // midnight of 4 March, read in New York, would fall on 3 March.
  applyMirrorRecurrence(fields.recurrence, event, event.allDay ? systemZone : zone);

  if (StoreStatus saved = store.saveEvent(event, Span::futureEvents); !saved) return saved.error();
  // The save is already committed here, so this failure means a missing identifier, not an unsaved
  // event.
  if (!event.eventIdentifier || event.eventIdentifier->empty()) return NativeCalendarError::invalid;
  return *event.eventIdentifier;
}

}  // namespace tavori
