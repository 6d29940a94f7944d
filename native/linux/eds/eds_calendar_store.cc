/*
 * Serves calendars and events from the desktop store by translating between EDS uids and iCalendar
 * text on one side and the port's types on the other. Identifiers are split into uids, the
 * calendar is looked up in a cached list, and only then is EDS asked for or given an event. Reads
 * turn most failures into empty or partial answers, while saves and removals report them as a
 * StoreError. The list and the time zone are fetched on first use and kept; creating a calendar
 * drops the list.
 */
#include "native/linux/eds/eds_calendar_store.h"

#include <chrono>

#include "common/ascii.h"
#include "common/random_uuid.h"
#include "native/core/zone.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_scan.h"
#include "native/linux/stores/store_identifier.h"
#include "native/linux/stores/store_messages.h"

namespace tavori::linux_platform {

namespace {

using namespace store_messages;

constexpr std::string_view prefix = EdsCalendarStore::prefix;
/// Uids are short; a longer one is none that EDS gave out.
constexpr std::size_t maxIdentifier = 4096;

// Uids travel to EDS as C strings, where a NUL would cut one short and name something else.
bool isUid(std::string_view uid) { return !uid.empty() && uid.find('\0') == std::string::npos; }

/// The `count` uids of a desktop-store identifier (1 for a calendar or source, 2 for an event).
std::optional<std::vector<std::string>> uids(std::string_view identifier, std::size_t count) {
  return splitIdentifier(identifier, prefix, count, maxIdentifier, isUid);
}

std::string identifier(std::string_view uid) { return joinIdentifier(prefix, {uid}); }
std::string eventIdentifier(std::string_view calendar, std::string_view event) {
  return joinIdentifier(prefix, {calendar, event});
}

/// The source type the platform would report for an account of this kind.
SourceType sourceType(const EdsCalendar& calendar) {
  // The order of the tests matters: contacts and subscriptions are recognised by backend or
  // account kind before the account's server type is considered. A "local" backend counts as local
  // only without an account kind, or under "local-stub"; with another kind it can reach the CalDAV
  // default.
  const std::string& kind = calendar.accountKind;
  const std::string& backend = calendar.backend;
  if (backend == "contacts" || kind == "contacts-stub") return SourceType::birthdays;
  if (backend == "webcal" || backend == "weather" || kind == "webcal-stub" ||
      kind == "weather-stub")
    return SourceType::subscribed;
  if (backend == "ews" || backend == "mapi" || kind == "ews" || kind == "microsoft365")
    return SourceType::exchange;
  if (kind == "local-stub" || (backend == "local" && kind.empty())) return SourceType::local;
  // Server accounts (Google, Nextcloud, a CalDAV collection) speak CalDAV to the platform.
  return SourceType::calDAV;
}

Calendar toCalendar(const EdsCalendar& eds) {
  Calendar calendar;
  calendar.identifier = identifier(eds.uid);
  calendar.title = eds.title;
  SourceType type = sourceType(eds);
  // Birthdays and subscriptions are closed to changes even when EDS lists them as writable.
  calendar.allowsContentModifications =
      !eds.readOnly && type != SourceType::birthdays && type != SourceType::subscribed;
  calendar.source = Source{identifier(eds.accountUid), type, eds.accountTitle};
  return calendar;
}

std::int64_t seconds(Instant instant) {
  // Floor rounds downwards before 1970 as well: half a second before the epoch gives -1, where
  // truncation would give 0.
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

Instant now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

const date::time_zone& EdsCalendarStore::systemZone() {
  // A zone given to the constructor is used as it is; otherwise the current zone is looked up once
  // and the pointer kept.
  if (!systemZone_) systemZone_ = &currentZone();
  return *systemZone_;
}

const std::vector<EdsCalendar>& EdsCalendarStore::listed() {
  // One answer from the registry serves the later calls on this store. References into it are
  // valid only until saveCalendar resets it.
  if (!listed_) listed_ = eds_.calendars();
  return *listed_;
}

std::optional<Calendar> EdsCalendarStore::calendar(const std::string& uid) {
  for (const EdsCalendar& eds : listed())
    if (eds.uid == uid) return toCalendar(eds);
  return std::nullopt;
}

std::vector<Calendar> EdsCalendarStore::calendars() {
  std::vector<Calendar> found;
  for (const EdsCalendar& eds : listed()) found.push_back(toCalendar(eds));
  return found;
}

std::vector<Source> EdsCalendarStore::sources() {
  std::vector<Source> found;
  // Calendars of one account repeat its source, so only the first of equal sources is added.
  for (const Calendar& calendar : calendars())
    if (std::find(found.begin(), found.end(), *calendar.source) == found.end())
      found.push_back(*calendar.source);
  return found;
}

std::optional<Calendar> EdsCalendarStore::defaultCalendarForNewEvents() {
  for (const EdsCalendar& eds : listed())
    if (eds.isDefault) {
      // A default calendar that takes no changes is passed over, and the search below picks the
      // first that does.
      Calendar calendar = toCalendar(eds);
      if (calendar.allowsContentModifications) return calendar;
    }
  for (Calendar& calendar : calendars())
    if (calendar.allowsContentModifications) return std::move(calendar);
  return std::nullopt;
}

std::vector<Event> EdsCalendarStore::events(Instant start, Instant end) {
  std::vector<Event> found;
  const date::time_zone& zone = systemZone();
  for (const EdsCalendar& eds : listed()) {
    Event prototype;
    prototype.calendar = toCalendar(eds);
    // Occurrences are appended while EDS is still delivering events. This mark lets a read that
    // fails halfway be undone without touching the calendars before it.
    std::size_t before = found.size();
    // Both bounds lose their fraction, so a second is added to the end: 10.5 s becomes 10, then
    // 11, and the last half second is still asked for. The exact bounds are applied to the
    // occurrences afterwards.
    Expected<void, StoreError> read =
        eds_.events(eds.uid, seconds(start), seconds(end) + 1,
                    [&](std::string_view uid, std::string_view text) {
                      // Looks at the raw text first, to spare parsing an event that cannot reach
                      // into the range.
                      if (!mayOverlap(text, start, end)) return;
                      std::optional<CalendarObject> file =
                          CalendarObject::parse(withoutDatabaseZones(text), zone, &zoneNames_);
                      if (!file) return;
                      // One prototype serves the whole calendar; only the identifier changes from
                      // event to event.
                      prototype.eventIdentifier = eventIdentifier(eds.uid, uid);
                      file->occurrences(start, end, prototype, found);
                    });
    // A calendar that cannot be read in time stays empty for this read (an online account while
    // offline): the other calendars' events are the reply.
    if (!read) found.resize(before);
  }
  return found;
}

std::optional<Event> EdsCalendarStore::eventWithIdentifier(const std::string& identifier) {
  std::optional<std::vector<std::string>> names = uids(identifier, 2);
  if (!names) return std::nullopt;
  std::optional<Calendar> owner = calendar((*names)[0]);
  if (!owner) return std::nullopt;
  // Filled in before the read because it is also the answer when the read fails.
  Event prototype;
  prototype.eventIdentifier = identifier;
  prototype.calendar = std::move(*owner);
  auto text = eds_.event((*names)[0], (*names)[1]);
  // There, but unreadable: a change must then fail with the store's error.
  if (!text) return prototype;
  // The read succeeded but EDS has no such event, unlike the failed read above.
  if (!*text) return std::nullopt;
  std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
  if (!file) return std::nullopt;
  return file->event(prototype);
}

// An identifier marks an existing calendar, which is only checked and never written: an unchanged
// title succeeds, while a new title or another source is refused. Without an identifier a calendar
// is created and the argument is replaced by what the store then lists.
StoreStatus EdsCalendarStore::saveCalendar(Calendar& calendar) {
  if (!calendar.identifier.empty()) {
    std::optional<std::vector<std::string>> names = uids(calendar.identifier, 1);
    std::optional<Calendar> existing = names ? this->calendar((*names)[0]) : std::nullopt;
    if (!existing) return StoreError{calendarGone};
    if (calendar.source && calendar.source->identifier != existing->source->identifier)
      return StoreError{calendarMoved};
    if (calendar.title == existing->title) return {};
    return StoreError{calendarNotSaved};
  }
  if (!calendar.source) return StoreError{noSource};
  std::optional<std::vector<std::string>> account = uids(calendar.source->identifier, 1);
  // Any calendar of the account will do, as it is needed only for the account's type and title. An
  // account with no listed calendar therefore counts as gone. The pointer leads into the cached
  // list and must not be used after the reset below.
  const EdsCalendar* member = nullptr;
  for (const EdsCalendar& eds : listed())
    if (account && eds.accountUid == (*account)[0]) member = &eds;
  if (!member) return StoreError{accountGone};
  SourceType type = sourceType(*member);
  if (type == SourceType::birthdays || type == SourceType::subscribed)
    return StoreError{accountTakesNoCalendars(member->accountTitle)};
  Expected<std::string, StoreError> created = eds_.createCalendar((*account)[0], calendar.title);
  if (!created) return created.error();
  // The cached list predates the new calendar; without the reset the lookup below could not find
  // it.
  listed_.reset();
  std::optional<Calendar> saved = this->calendar(*created);
  if (!saved) {
    // The registry has it, but its backend did not answer yet: it takes changes all the same.
    saved = Calendar{identifier(*created), calendar.title, true, calendar.source};
  }
  calendar = std::move(*saved);
  return {};
}

// The target calendar and the event's content are checked before anything is sent to EDS. An event
// without an identifier is then created, and one with an identifier is rewritten as a whole.
StoreStatus EdsCalendarStore::saveEvent(Event& event, Span span) {
  if (event.calendar.identifier.empty()) return StoreError{unsavedCalendar};
  std::optional<std::vector<std::string>> calendarUid = uids(event.calendar.identifier, 1);
  std::optional<Calendar> target = calendarUid ? calendar((*calendarUid)[0]) : std::nullopt;
  if (!target) return StoreError{calendarGone};
  if (!target->allowsContentModifications) return StoreError{readOnlyCalendar(target->title)};
  if (std::optional<std::string> refusal = unwritableReason(event, systemZone()))
    return StoreError{*refusal};
  const std::string& uid = (*calendarUid)[0];

  if (!event.eventIdentifier) {
    std::optional<std::string> name = randomUuid();
    if (!name) return StoreError{noName};
    std::string eventUid = asciiLowercase(*name);
    CalendarObject file = CalendarObject::create(eventUid, systemZone());
    file.write(event, now());
    if (Expected<void, StoreError> saved = eds_.saveEvent(uid, file.text(), true); !saved)
      return saved.error();
    // Set only once EDS has accepted the event, so after a failure it still counts as new and can
    // be saved again.
    event.eventIdentifier = eventIdentifier(uid, eventUid);
    return {};
  }

  std::optional<std::vector<std::string>> names = uids(*event.eventIdentifier, 2);
  if (!names) return StoreError{eventGone};
  // The identifier names the calendar the event is stored in. A different target would mean moving
  // it, which is refused.
  if ((*names)[0] != uid) return StoreError{eventMoved};
  auto text = eds_.event(uid, (*names)[1]);
  if (!text) return text.error();
  if (!*text) return StoreError{eventGone};
  // Whether the event repeats is asked of the stored text, not of the event passed in, so the text
  // is fetched before the span is judged.
  std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
  if (!file) return StoreError{unreadableEvent};
  if (span == Span::thisEvent && file->repeats()) return StoreError{singleOccurrence};
  file->write(event, now());
  if (Expected<void, StoreError> saved = eds_.saveEvent(uid, file->text(), false); !saved)
    return saved.error();
  return {};
}

// Removing what is already gone succeeds where this code can tell: when the calendar is no longer
// listed, or the event is not found while checking for a series. A missing or malformed identifier
// is still an error.
StoreStatus EdsCalendarStore::removeEvent(const Event& event, Span span) {
  std::optional<std::vector<std::string>> names =
      event.eventIdentifier ? uids(*event.eventIdentifier, 2) : std::nullopt;
  if (!names) return StoreError{eventGone};
  std::optional<Calendar> owner = calendar((*names)[0]);
  if (!owner) return {};  // the calendar and its events are gone
  if (!owner->allowsContentModifications) return StoreError{readOnlyCalendar(owner->title)};
  // Only this span needs the stored text, to refuse a single occurrence of a series. Text that
  // cannot be parsed does not block the removal.
  if (span == Span::thisEvent) {
    auto text = eds_.event((*names)[0], (*names)[1]);
    if (!text) return text.error();
    if (!*text) return {};
    std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
    if (file && file->repeats()) return StoreError{singleOccurrence};
  }
  if (Expected<void, StoreError> removed = eds_.removeEvent((*names)[0], (*names)[1]); !removed)
    return removed.error();
  return {};
}

Expected<std::unique_ptr<StoreLock>, StoreError> EdsCalendarStore::lockCalendars() {
  return StoreError{notLocked};
}

}  // namespace tavori::linux_platform
