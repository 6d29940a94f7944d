#include "native/calendar/mirror.h"

#include "common/ascii.h"

namespace tavori {

namespace {

using MirrorResult = Expected<Json, MirrorError>;

/// Spelled out, because a JSON value can be made from an error case too (as a number).
Unexpected<MirrorError> failed(MirrorError error) { return unexpected(std::move(error)); }

bool isProductCalendar(const Calendar& calendar) {
  return isTavoriCalendar(calendar.title) && calendar.allowsContentModifications;
}

/// Where a new product calendar goes: the iCloud account, else a local one, else the account of
/// the default calendar.
std::optional<Source> sourceForNewCalendar(CalendarStore& store) {
  std::vector<Source> sources = store.sources();
  for (const Source& source : sources)
    if (source.sourceType == SourceType::calDAV && equalsIgnoringAsciiCase(source.title, "iCloud"))
      return source;
  for (const Source& source : sources)
    if (source.sourceType == SourceType::local) return source;
  if (std::optional<Calendar> fallback = store.defaultCalendarForNewEvents())
    return fallback->source;
  return std::nullopt;
}

/// The first product calendar in the store's order, or a new one, saved before any event is
/// written into it.
Expected<Calendar, MirrorError> findOrCreateProductCalendar(CalendarStore& store) {
  // Without the lock, runs started together would each find no calendar and each make one.
  auto lock = store.lockCalendars();
  if (!lock) return lock.error();
  for (Calendar& calendar : store.calendars())
    if (isProductCalendar(calendar)) return std::move(calendar);
  Calendar calendar;
  calendar.title = "Tavori!";
  calendar.source = sourceForNewCalendar(store);
  if (!calendar.source) return NativeCalendarError::unavailable;
  if (StoreStatus saved = store.saveCalendar(calendar); !saved) return saved.error();
  return calendar;
}

MirrorResult identifierResult(Expected<std::string, MirrorError> written) {
  if (!written) return failed(written.error());
  Json result = Json::object();
  result["id"] = std::move(*written);
  return result;
}

MirrorResult write(CalendarStore& store, Event& event, const std::optional<MirrorEvent>& fields,
                   const date::time_zone& systemZone) {
  if (!fields) return failed(NativeCalendarError::invalid);
  return identifierResult(writeMirrorEvent(store, event, *fields, systemZone));
}

MirrorResult create(CalendarStore& store, const MirrorRequest& request,
                    const date::time_zone& systemZone) {
  Expected<Calendar, MirrorError> calendar = findOrCreateProductCalendar(store);
  if (!calendar) return failed(calendar.error());
  Event event;
  event.calendar = std::move(*calendar);
  return write(store, event, request.event, systemZone);
}

constexpr std::pair<std::string_view, MirrorRequest::Action> actions[] = {
    {"preflight", MirrorRequest::Action::preflight},
    {"create", MirrorRequest::Action::create},
    {"update", MirrorRequest::Action::update},
    {"delete", MirrorRequest::Action::remove},
};

}  // namespace

// Simple case folding maps no character outside ASCII onto a letter of these titles (only the
// Kelvin sign and the long s fold onto ASCII letters, k and s), so folding ASCII is exact here.
bool isTavoriCalendar(std::string_view title) {
  return equalsIgnoringAsciiCase(title, "Tavori!") || equalsIgnoringAsciiCase(title, "Tavori");
}

MirrorRequest mirrorRequest(const Json& request) {
  MirrorRequest read;
  if (const std::string* action = stringMember(request, "action"))
    for (const auto& [name, value] : actions)
      if (*action == name) read.action = value;
  if (const std::string* identifier = stringMember(request, "id")) read.identifier = *identifier;
  read.event = mirrorEvent(member(request, "event"));
  return read;
}

MirrorResult mirrorCalendar(const MirrorRequest& request, PrivacyAuthority& privacy,
                            const CalendarStoreFactory& openStore,
                            const date::time_zone& systemZone) {
  using Action = MirrorRequest::Action;
  // The command never prompts: asking is the "calendar" command's business.
  if (privacy.status(PrivacyService::calendar) != AuthorizationStatus::authorized)
    return failed(NativeCalendarError::denied);
  std::unique_ptr<CalendarStore> store = openStore ? openStore() : nullptr;
  if (!store) return failed(NativeCalendarError::unavailable);

  if (request.action == Action::preflight) return Json::object();
  if (request.action == Action::create) return create(*store, request, systemZone);

  if (!request.identifier) return failed(NativeCalendarError::invalid);
  std::optional<Event> event = store->eventWithIdentifier(*request.identifier);
  // An event that is already gone counts as deleted; anything else needs the original.
  if (!event) {
    if (request.action == Action::remove) return Json::object();
    return failed(NativeCalendarError::missing);
  }
  // Events outside the product calendar are the user's own and are never touched.
  if (!isProductCalendar(event->calendar)) return failed(NativeCalendarError::missing);

  if (request.action == Action::remove) {
    if (StoreStatus removed = store->removeEvent(*event, Span::futureEvents); !removed)
      return failed(removed.error());
    return Json::object();
  }
  if (request.action == Action::update) return write(*store, *event, request.event, systemZone);
  return failed(NativeCalendarError::invalid);
}

}  // namespace tavori
