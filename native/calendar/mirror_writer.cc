#include "native/calendar/mirror_writer.h"

#include <cmath>

#include "native/calendar/local_day.h"
#include "native/calendar/recurrence.h"

namespace tavori {

namespace {

/// Moves an all-day event onto the whole days it names; false when it names none.
bool foldOntoDays(Event& event, const date::time_zone& systemZone) {
  const date::time_zone* zone = event.timeZone ? findZone(*event.timeZone) : nullptr;
  if (!zone) zone = &systemZone;
  date::year_month_day startDay = localDay(event.startDate, *zone);
  date::year_month_day endDay = localDay(event.endDate, *zone);
  std::optional<Instant> start = startOfDay(startDay, systemZone);
  std::optional<Instant> end = startOfDay(endDay, systemZone);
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

Expected<std::string, MirrorError> writeMirrorEvent(CalendarStore& store, Event& event,
                                                    const Json* object,
                                                    const date::time_zone& systemZone) {
  if (!object || !object->is_object()) return NativeCalendarError::invalid;
  const std::string* title = stringMember(*object, "title");
  if (!title) return NativeCalendarError::invalid;
  std::optional<Instant> start = mirrorDate(member(*object, "start_time"));
  std::optional<Instant> end = mirrorDate(member(*object, "end_time"));
  if (!start || !end || *end <= *start) return NativeCalendarError::invalid;

  event.title = *title;
  event.startDate = *start;
  event.endDate = *end;
  event.allDay = flag(*object, "all_day");
  // A name the zone database does not know leaves the event floating rather than failing it.
  const std::string* zoneName = stringMember(*object, "timezone");
  event.timeZone =
      zoneName && findZone(*zoneName) ? std::optional<std::string>(*zoneName) : std::nullopt;
  event.location = optionalString(*object, "location");
  event.notes = optionalString(*object, "description");
  if (event.allDay && !foldOntoDays(event, systemZone)) return NativeCalendarError::invalid;

  event.alarms.clear();
  if (const Json* reminder = member(*object, "reminder"))
    if (std::optional<double> minutes = wholeNumber(*reminder))
      // Beyond about 1e306 minutes the offset overflows to infinity, which no store can keep.
      if (double offset = *minutes * -60.0; std::isfinite(offset))
        event.alarms.push_back(Alarm{offset});

  const Json* recurrence = member(*object, "recurrence");
  applyMirrorRecurrence(recurrence && recurrence->is_object() ? recurrence : nullptr, event,
                        systemZone);

  if (StoreStatus saved = store.saveEvent(event, Span::futureEvents); !saved) return saved.error();
  if (!event.eventIdentifier || event.eventIdentifier->empty()) return NativeCalendarError::invalid;
  return *event.eventIdentifier;
}

}  // namespace tavori
