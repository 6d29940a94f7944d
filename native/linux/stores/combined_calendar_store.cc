/*
 * Presents several calendar stores as one. Listing calls gather from each member that opens, while
 * calls about one item go to the member whose prefix starts its identifier. The member with an
 * empty prefix is the home store, which takes whatever no other prefix claims. Stores are opened
 * on first use.
 */
#include "native/linux/stores/combined_calendar_store.h"

#include "native/linux/stores/store_messages.h"

namespace tavori::linux_platform {

using namespace store_messages;

CombinedCalendarStore::CombinedCalendarStore(std::vector<Member> members) {
  for (Member& member : members) slots_.push_back({std::move(member), nullptr, false});
  // The pointer is taken after the last push_back, so growth of slots_ cannot leave it aimed at a
  // moved slot. One member must have an empty prefix, because owner() dereferences home_ without a
  // check.
  for (Slot& slot : slots_)
    if (slot.member.prefix.empty()) home_ = &slot;
}

// The first matching prefix wins, so a longer prefix must be listed before one it begins with:
// with "a:" ahead of "a:b:", the identifier "a:b:1" goes to "a:".
CombinedCalendarStore::Slot& CombinedCalendarStore::owner(std::string_view identifier) {
  for (Slot& slot : slots_)
    if (!slot.member.prefix.empty() && identifier.starts_with(slot.member.prefix)) return slot;
  return *home_;
}

CalendarStore* CombinedCalendarStore::open(Slot& slot) {
  if (!slot.opened) {
    slot.store = slot.member.open();
    // Marks the attempt, not its success: a store that failed to open stays null and is not tried
    // again.
    slot.opened = true;
  }
  return slot.store.get();
}

// Results keep the order of the members and are not sorted or merged across stores.
template <typename T, typename Read>
std::vector<T> CombinedCalendarStore::gather(Read read) {
  std::vector<T> found;
  for (Slot& slot : slots_) {
    CalendarStore* store = open(slot);
    if (!store) continue;
    std::vector<T> more = read(*store);
    found.insert(found.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return found;
}

std::vector<Event> CombinedCalendarStore::events(Instant start, Instant end) {
  return gather<Event>([&](CalendarStore& store) { return store.events(start, end); });
}

std::vector<EventRead> CombinedCalendarStore::eventReads(Instant start, Instant end) {
  return gather<EventRead>([&](CalendarStore& store) { return store.eventReads(start, end); });
}

std::vector<Calendar> CombinedCalendarStore::calendars() {
  return gather<Calendar>([](CalendarStore& store) { return store.calendars(); });
}

std::vector<Source> CombinedCalendarStore::sources() {
  return gather<Source>([](CalendarStore& store) { return store.sources(); });
}

std::optional<Calendar> CombinedCalendarStore::defaultCalendarForNewEvents() {
  for (Slot& slot : slots_)
    if (CalendarStore* store = open(slot))
      if (std::optional<Calendar> calendar = store->defaultCalendarForNewEvents()) return calendar;
  return std::nullopt;
}

std::optional<Event> CombinedCalendarStore::eventWithIdentifier(const std::string& identifier) {
  CalendarStore* store = open(owner(identifier));
  return store ? store->eventWithIdentifier(identifier) : std::nullopt;
}

StoreStatus CombinedCalendarStore::saveCalendar(Calendar& calendar) {
  // A new calendar has no identifier yet, so its source picks the store; with neither, the empty
  // key matches no prefix and falls to the home store.
  const std::string& key = !calendar.identifier.empty() ? calendar.identifier
                           : calendar.source            ? calendar.source->identifier
                                                        : calendar.identifier;
  CalendarStore* store = open(owner(key));
  if (!store) return StoreError{calendarGone};
  return store->saveCalendar(calendar);
}

StoreStatus CombinedCalendarStore::saveEvent(Event& event, Span span) {
  Slot& slot = owner(event.calendar.identifier);
  CalendarStore* store = open(slot);
  // An event that already has an identifier can only be saved into a calendar of the same member.
  // One without an identifier is new and skips this check.
  if (event.eventIdentifier && &owner(*event.eventIdentifier) != &slot)
    return StoreError{eventMoved};
  if (!store) return StoreError{calendarGone};
  return store->saveEvent(event, span);
}

StoreStatus CombinedCalendarStore::removeEvent(const Event& event, Span span) {
  if (!event.eventIdentifier) return StoreError{eventGone};
  CalendarStore* store = open(owner(*event.eventIdentifier));
  if (!store) return {};  // its store, and with it the event, is gone
  return store->removeEvent(event, span);
}

// Only the home store is locked; the other members are neither opened nor held by this call.
Expected<std::unique_ptr<StoreLock>, StoreError> CombinedCalendarStore::lockCalendars() {
  CalendarStore* store = open(*home_);
  if (!store) return StoreError{notLocked};
  return store->lockCalendars();
}

}  // namespace tavori::linux_platform
