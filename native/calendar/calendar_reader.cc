#include "native/calendar/calendar_reader.h"

#include "native/core/permission.h"
#include "native/core/reply.h"

namespace tavori {

namespace {

std::optional<Instant> windowEdge(const Json& request, std::string_view key) {
  const std::string* text = stringMember(request, key);
  if (!text) return std::nullopt;
  return parseInternetDateTime(*text, Fraction::refused);
}

}  // namespace

Json calendarReply(const Json& request, PrivacyAuthority& privacy, CalendarStore& store,
                   const date::time_zone& systemZone) {
  if (!stateFlag(calendarState(privacy), "granted")) return errorReply(calendarAccessError);

  std::optional<Instant> start = windowEdge(request, "start");
  std::optional<Instant> end = start ? windowEdge(request, "end") : std::nullopt;
  if (!start || !end || *end <= *start || *end - *start > longestCalendarWindow)
    return errorReply(calendarWindowError);

  Json records = Json::array();
  for (const Event& event : store.events(*start, *end))
    records.push_back(eventRecord(event, systemZone));
  return {{"events", std::move(records)}};
}

Json eventRecord(const Event& event, const date::time_zone& systemZone) {
  return {
      {"id", event.eventIdentifier.value_or("")},
      {"title", event.title.value_or("Untitled event")},
      {"start_time", formatInternetDateTime(event.startDate)},
      {"end_time", formatInternetDateTime(event.endDate)},
      {"all_day", event.allDay},
      {"timezone", event.timeZone.value_or(systemZone.name())},
      {"description", event.notes.value_or("")},
      {"location", event.location.value_or("")},
      {"calendar", event.calendar.title},
  };
}

void readCalendar(Helper& helper) {
  helper.finish(calendarReply(helper.input, *helper.privacy, *helper.calendar, currentZone()));
}

}  // namespace tavori
