/*
 * Answers calendar and event requests from a desktop store that lists calendars as records and
 * gives each event series as iCalendar text. Identifiers handed out join a prefix with the store's
 * uids; a request that names a calendar or an event splits them again and looks the calendar up in
 * the listing before event text is read or written. That text is parsed into a CalendarObject in
 * the system zone, which yields events or takes the changed one and is sent back as text. The
 * methods share the cached listing, the zone and the zone names; the listing is dropped once a
 * calendar has been created.
 */
#include "native/linux/desktop/desktop_calendar_store.h"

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

/// Uids are short; a longer one is none that a store gave out.
constexpr std::size_t maxIdentifier = 4096;

// A NUL inside a uid would end it early wherever it is passed on as a C string, so it could then
// name something else.
bool isUid(std::string_view uid) { return !uid.empty() && uid.find('\0') == std::string::npos; }

// Floors rather than truncates, so instants before 1970 also round to the earlier second: -1.5 s
// gives -2, not -1.
std::int64_t seconds(Instant instant) {
  return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

Instant now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

// `count` is 1 for a calendar or an account and 2 for an event (calendar uid, then event uid).
// Callers take nullopt to mean that the thing named does not exist.
std::optional<std::vector<std::string>> DesktopCalendarStore::uids(std::string_view identifier,
                                                                   std::size_t count) const {
  return splitIdentifier(identifier, prefix_, count, maxIdentifier, isUid);
}

std::string DesktopCalendarStore::identifier(std::string_view uid) const {
  return joinIdentifier(prefix_, {uid});
}

// The calendar's uid goes first because the store finds an event only by both, and saveEvent()
// compares that part to notice a change of calendar.
std::string DesktopCalendarStore::eventIdentifier(std::string_view calendar,
                                                  std::string_view event) const {
  return joinIdentifier(prefix_, {calendar, event});
}

// Birthday and subscribed calendars take no changes here even when the store lists them as
// writable. The source is always set, which sources() and saveCalendar() rely on when they
// dereference it.
Calendar DesktopCalendarStore::toCalendar(const DesktopCalendar& listed) const {
  Calendar calendar;
  calendar.identifier = identifier(listed.uid);
  calendar.title = listed.title;
  SourceType type = sourceType_(listed);
  calendar.allowsContentModifications =
      !listed.readOnly && type != SourceType::birthdays && type != SourceType::subscribed;
  calendar.source = Source{identifier(listed.accountUid), type, listed.accountTitle};
  return calendar;
}

const date::time_zone& DesktopCalendarStore::systemZone() {
  if (!systemZone_) systemZone_ = &currentZone();
  return *systemZone_;
}

// Asked of the store once and then kept. References and pointers into the list hold only until
// `listed_` is reset.
const std::vector<DesktopCalendar>& DesktopCalendarStore::listed() {
  if (!listed_) listed_ = store_.calendars();
  return *listed_;
}

std::optional<Calendar> DesktopCalendarStore::calendar(const std::string& uid) {
  for (const DesktopCalendar& entry : listed())
    if (entry.uid == uid) return toCalendar(entry);
  return std::nullopt;
}

std::vector<Calendar> DesktopCalendarStore::calendars() {
  std::vector<Calendar> found;
  for (const DesktopCalendar& entry : listed()) found.push_back(toCalendar(entry));
  return found;
}

// One source for each account, in the order of its first calendar: two calendars with equal
// sources give a single entry.
std::vector<Source> DesktopCalendarStore::sources() {
  std::vector<Source> found;
  for (const Calendar& calendar : calendars())
    if (std::find(found.begin(), found.end(), *calendar.source) == found.end())
      found.push_back(*calendar.source);
  return found;
}

// A calendar marked as default counts only if it takes changes; otherwise the first listed one
// that does is chosen, as also happens when the store marks none.
std::optional<Calendar> DesktopCalendarStore::defaultCalendarForNewEvents() {
  for (const DesktopCalendar& entry : listed())
    if (entry.isDefault) {
      Calendar calendar = toCalendar(entry);
      if (calendar.allowsContentModifications) return calendar;
    }
  for (Calendar& calendar : calendars())
    if (calendar.allowsContentModifications) return std::move(calendar);
  return std::nullopt;
}

std::vector<Event> DesktopCalendarStore::events(Instant start, Instant end) {
  std::vector<Event> found;
  const date::time_zone& zone = systemZone();
  for (const DesktopCalendar& entry : listed()) {
    Event prototype;
    prototype.calendar = toCalendar(entry);
    // The length to return to if this calendar fails part way: with 12 events found so far and 3
    // more added before the failure, the list is cut back to 12.
    std::size_t before = found.size();
    // The end is floored to whole seconds, so one is added to keep the last fraction in range: an
    // end at 10.5 s is asked for as 11. The exact bounds are applied again below.
    Expected<void, StoreError> read =
        store_.events(entry.uid, seconds(start), seconds(end) + 1,
                      [&](std::string_view uid, std::string_view text) {
                        // Looks at the raw text first, so that series outside the range are not
                        // parsed at all.
                        if (!mayOverlap(text, start, end)) return;
                        std::optional<CalendarObject> file =
                            CalendarObject::parse(withoutDatabaseZones(text), zone, &zoneNames_);
                        if (!file) return;
                        // The prototype is shared by all series of this calendar, so its
                        // identifier must be replaced before occurrences() uses it.
                        prototype.eventIdentifier = eventIdentifier(entry.uid, uid);
                        file->occurrences(start, end, prototype, found);
                      });
    // A calendar that cannot be read in time stays empty for this read (an online account while
    // offline): the other calendars' events are the reply.
    if (!read) found.resize(before);
  }
  return found;
}

std::optional<Event> DesktopCalendarStore::eventWithIdentifier(const std::string& identifier) {
  std::optional<std::vector<std::string>> names = uids(identifier, 2);
  if (!names) return std::nullopt;
  std::optional<Calendar> owner = calendar((*names)[0]);
  if (!owner) return std::nullopt;
  Event prototype;
  prototype.eventIdentifier = identifier;
  prototype.calendar = std::move(*owner);
  // Two levels of result: no value means that the store failed, a value holding nothing means that
  // it has no such event.
  auto text = store_.event((*names)[0], (*names)[1]);
  // There, but unreadable: a change must then fail with the store's error.
  if (!text) return prototype;
  if (!*text) return std::nullopt;
  std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
  if (!file) return std::nullopt;
  return file->event(prototype);
}

StoreStatus DesktopCalendarStore::saveCalendar(Calendar& calendar) {
  if (!calendar.identifier.empty()) {
    std::optional<std::vector<std::string>> names = uids(calendar.identifier, 1);
    std::optional<Calendar> existing = names ? this->calendar((*names)[0]) : std::nullopt;
    if (!existing) return StoreError{calendarGone};
    // A calendar given without a source counts as unmoved.
    if (calendar.source && calendar.source->identifier != existing->source->identifier)
      return StoreError{calendarMoved};
    // An existing calendar is never changed: saving it under the same title succeeds without
    // asking the store, and a new title is refused.
    if (calendar.title == existing->title) return {};
    return StoreError{calendarNotSaved};
  }
  if (!calendar.source) return StoreError{noSource};
  std::optional<std::vector<std::string>> account = uids(calendar.source->identifier, 1);
  const DesktopCalendar* member = nullptr;
  // An account is known only through its listed calendars, so one with none is reported as gone.
  for (const DesktopCalendar& entry : listed())
    if (account && entry.accountUid == (*account)[0]) member = &entry;
  if (!member) return StoreError{accountGone};
  SourceType type = sourceType_(*member);
  if (type == SourceType::birthdays || type == SourceType::subscribed)
    return StoreError{accountTakesNoCalendars(member->accountTitle)};
  Expected<std::string, StoreError> created = store_.createCalendar((*account)[0], calendar.title);
  if (!created) return created.error();
  // The new calendar is not in the cached listing, so the lookup below must ask the store again.
  // This also ends the life of what `member` points to.
  listed_.reset();
  std::optional<Calendar> saved = this->calendar(*created);
  if (!saved) {
    // The store has it, but its backend did not answer yet: it takes changes all the same.
    saved = Calendar{identifier(*created), calendar.title, true, calendar.source};
  }
  calendar = std::move(*saved);
  return {};
}

StoreStatus DesktopCalendarStore::saveEvent(Event& event, Span span) {
  if (event.calendar.identifier.empty()) return StoreError{unsavedCalendar};
  std::optional<std::vector<std::string>> calendarUid = uids(event.calendar.identifier, 1);
  std::optional<Calendar> target = calendarUid ? calendar((*calendarUid)[0]) : std::nullopt;
  if (!target) return StoreError{calendarGone};
  if (!target->allowsContentModifications) return StoreError{readOnlyCalendar(target->title)};
  if (std::optional<std::string> refusal = unwritableReason(event, systemZone()))
    return StoreError{*refusal};
  const std::string& uid = (*calendarUid)[0];

  // Without an identifier the event is new and gets a random lowercase uid.
  if (!event.eventIdentifier) {
    std::optional<std::string> name = randomUuid();
    if (!name) return StoreError{noName};
    std::string eventUid = asciiLowercase(*name);
    CalendarObject file = CalendarObject::create(eventUid, systemZone());
    file.write(event, now());
    if (Expected<void, StoreError> saved = store_.saveEvent(uid, file.text(), true); !saved)
      return saved.error();
    // Set only after the store has accepted the event, so a failed save leaves it without an
    // identifier and a retry creates it anew.
    event.eventIdentifier = eventIdentifier(uid, eventUid);
    return {};
  }

  std::optional<std::vector<std::string>> names = uids(*event.eventIdentifier, 2);
  if (!names) return StoreError{eventGone};
  if ((*names)[0] != uid) return StoreError{eventMoved};
  auto text = store_.event(uid, (*names)[1]);
  if (!text) return text.error();
  if (!*text) return StoreError{eventGone};
  std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
  if (!file) return StoreError{unreadableEvent};
  // The whole series is stored as one object, so a change to a single occurrence is refused; for
  // an event that does not repeat, both mean the same.
  if (span == Span::thisEvent && file->repeats()) return StoreError{singleOccurrence};
  file->write(event, now());
  if (Expected<void, StoreError> saved = store_.saveEvent(uid, file->text(), false); !saved)
    return saved.error();
  return {};
}

// Removing what is already gone succeeds, whether the calendar or the event is missing; an absent
// or malformed identifier is an error.
StoreStatus DesktopCalendarStore::removeEvent(const Event& event, Span span) {
  std::optional<std::vector<std::string>> names =
      event.eventIdentifier ? uids(*event.eventIdentifier, 2) : std::nullopt;
  if (!names) return StoreError{eventGone};
  std::optional<Calendar> owner = calendar((*names)[0]);
  if (!owner) return {};  // the calendar and its events are gone
  if (!owner->allowsContentModifications) return StoreError{readOnlyCalendar(owner->title)};
  // The text is fetched only for this span, to learn whether the event repeats; other spans remove
  // the series without reading it.
  if (span == Span::thisEvent) {
    auto text = store_.event((*names)[0], (*names)[1]);
    if (!text) return text.error();
    if (!*text) return {};
    std::optional<CalendarObject> file = CalendarObject::parse(**text, systemZone(), &zoneNames_);
    if (file && file->repeats()) return StoreError{singleOccurrence};
  }
  if (Expected<void, StoreError> removed = store_.removeEvent((*names)[0], (*names)[1]); !removed)
    return removed.error();
  return {};
}

// Gives no lock: each call returns the `notLocked` error, which callers must handle.
Expected<std::unique_ptr<StoreLock>, StoreError> DesktopCalendarStore::lockCalendars() {
  return StoreError{notLocked};
}

}  // namespace tavori::linux_platform
