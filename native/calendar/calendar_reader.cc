/*
 * Answers a calendar read. The request is parsed into plain values, then calendarReply checks the
 * permission, then the window, and turns the store's parts into record text. Workers read and
 * format parts side by side, while the reply receives them in the store's order.
 */
#include "native/calendar/calendar_reader.h"

#include "common/ordered_work.h"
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
  // The tests for absent values come first because the comparisons dereference both. A span of
  // exactly 366 days passes; one second more is refused.
  if (!start || !end || *end <= *start || *end - *start > longestCalendarWindow)
    return std::nullopt;
  return CalendarWindow{*start, *end};
}

CommandResult calendarReply(const std::optional<CalendarWindow>& window, PrivacyAuthority& privacy,
                            CalendarStore& store, const date::time_zone& systemZone,
                            unsigned workers, RecordsReply& records) {
  if (!calendarState(privacy).granted) return CommandFailure{calendarAccessError};
  if (!window) return CommandFailure{calendarWindowError};

  // The parts are read and written as text on the workers; this thread only hands each part's
  // text to the reply once every part before it is out, so the reply is never held whole.
  std::vector<EventRead> reads = store.eventReads(window->start, window->end);
  bool writable = true;
  runInOrder<std::optional<std::string>>(
      reads.size(), workers,
      [&](std::size_t index) -> std::optional<std::string> {
        // Taking the function out of its slot frees whatever it captured as soon as this part is
        // read, not when the whole reply ends. Each index can therefore run only once, since the
        // slot is left empty.
        std::vector<Event> events = std::exchange(reads[index], nullptr)();
        std::string text;
        for (const Event& event : events) {
          if (!text.empty()) text += ',';
          if (!appendEventRecord(text, event, systemZone)) return std::nullopt;
        }
        return text;
      },
      [&](std::optional<std::string>& text) {
        // After the first part that failed, later parts are dropped even if they formatted well.
        // Parts before it have already been handed over, so the failure is reported through
        // `records` after the loop.
        if (!text) writable = false;
        if (writable) records.add(*text);
      });
  if (!writable) records.unwritable();
  return Json::object();
}

bool appendEventRecord(std::string& out, const Event& event, const date::time_zone& systemZone) {
  auto textOr = [](const std::optional<std::string>& text, std::string_view otherwise) {
    return text ? std::string_view(*text) : otherwise;
  };
  // Only an absent title gets the fallback; a title that is present but empty stays empty.
  return RecordText(out)
      .flag("all_day", event.allDay)
      .text("calendar", event.calendar.title)
      .text("description", textOr(event.notes, ""))
      .text("end_time", formatInternetDateTime(event.endDate))
      .text("id", textOr(event.eventIdentifier, ""))
      .text("location", textOr(event.location, ""))
      .text("start_time", formatInternetDateTime(event.startDate))
      .text("timezone", textOr(event.timeZone, systemZone.name()))
      .text("title", textOr(event.title, "Untitled event"))
      .close();
}

}  // namespace tavori
