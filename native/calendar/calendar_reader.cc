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

CalendarRequest calendarRequest(const Json& request) {
  const std::string* action = stringMember(request, "action");
  return {.openSettings = flag(request, "settings"),
          .read = action && *action == "read",
          .request = flag(request, "request")};
}

std::optional<CalendarWindow> calendarWindow(const Json& request) {
  std::optional<Instant> start = windowEdge(request, "start");
  std::optional<Instant> end = start ? windowEdge(request, "end") : std::nullopt;
  if (!start || !end || *end <= *start || *end - *start > longestCalendarWindow)
    return std::nullopt;
  return CalendarWindow{*start, *end};
}

CommandResult calendarReply(const std::optional<CalendarWindow>& window, PrivacyAuthority& privacy,
                            CalendarStore& store, const date::time_zone& systemZone) {
  if (!calendarState(privacy).granted) return CommandFailure{calendarAccessError};
  if (!window) return CommandFailure{calendarWindowError};

  // Each record is kept as its written bytes: a year of a busy calendar held as a tree would
  // take several times the memory of the reply itself.
  SerializedArray records;
  for (Event& event : store.events(window->start, window->end))
    records.push_back(eventRecord(std::move(event), systemZone));
  return Json{{"events", records.take()}};
}

Json eventRecord(Event event, const date::time_zone& systemZone) {
  // A read may make tens of thousands of records: the members go in key order to the end of the
  // map, and the event's text is moved into them rather than copied.
  Json record(Json::value_t::object);
  Json::object_t& members = *record.get_ptr<Json::object_t*>();
  auto add = [&](const char* key, Json value) {
    members.emplace_hint(members.end(), key, std::move(value));
  };
  add("all_day", event.allDay);
  add("calendar", std::move(event.calendar.title));
  add("description", std::move(event.notes).value_or(""));
  add("end_time", formatInternetDateTime(event.endDate));
  add("id", std::move(event.eventIdentifier).value_or(""));
  add("location", std::move(event.location).value_or(""));
  add("start_time", formatInternetDateTime(event.startDate));
  add("timezone", std::move(event.timeZone).value_or(systemZone.name()));
  add("title", std::move(event.title).value_or("Untitled event"));
  return record;
}

}  // namespace tavori
