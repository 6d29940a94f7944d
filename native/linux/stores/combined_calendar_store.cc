#include "native/linux/stores/combined_calendar_store.h"

#include "native/linux/eds/eds_calendar_store.h"

namespace tavori::linux_platform {

namespace {

constexpr const char* eventGone = "The event no longer exists.";
constexpr const char* calendarGone = "The calendar no longer exists.";
constexpr const char* eventMoved = "An event cannot move to another calendar.";

template <typename T>
void append(std::vector<T>& to, std::vector<T> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

CalendarStore* CombinedCalendarStore::desktop() {
  if (openDesktop_) {
    desktop_ = openDesktop_();
    openDesktop_ = nullptr;
  }
  return desktop_.get();
}

CalendarStore* CombinedCalendarStore::owner(const std::string& identifier) {
  return isEdsIdentifier(identifier) ? desktop() : files_.get();
}

std::vector<Event> CombinedCalendarStore::events(Instant start, Instant end) {
  std::vector<Event> found;
  if (CalendarStore* eds = desktop()) found = eds->events(start, end);
  append(found, files_->events(start, end));
  return found;
}

std::vector<EventRead> CombinedCalendarStore::eventReads(Instant start, Instant end) {
  std::vector<EventRead> reads;
  if (CalendarStore* eds = desktop()) reads = eds->eventReads(start, end);
  append(reads, files_->eventReads(start, end));
  return reads;
}

std::vector<Calendar> CombinedCalendarStore::calendars() {
  std::vector<Calendar> found;
  if (CalendarStore* eds = desktop()) found = eds->calendars();
  append(found, files_->calendars());
  return found;
}

std::vector<Source> CombinedCalendarStore::sources() {
  std::vector<Source> found;
  if (CalendarStore* eds = desktop()) found = eds->sources();
  append(found, files_->sources());
  return found;
}

std::optional<Calendar> CombinedCalendarStore::defaultCalendarForNewEvents() {
  if (CalendarStore* eds = desktop())
    if (std::optional<Calendar> calendar = eds->defaultCalendarForNewEvents()) return calendar;
  return files_->defaultCalendarForNewEvents();
}

std::optional<Event> CombinedCalendarStore::eventWithIdentifier(const std::string& identifier) {
  CalendarStore* store = owner(identifier);
  return store ? store->eventWithIdentifier(identifier) : std::nullopt;
}

StoreStatus CombinedCalendarStore::saveCalendar(Calendar& calendar) {
  const std::string& key = !calendar.identifier.empty() ? calendar.identifier
                           : calendar.source            ? calendar.source->identifier
                                                        : calendar.identifier;
  CalendarStore* store = owner(key);
  if (!store) return StoreError{calendarGone};
  return store->saveCalendar(calendar);
}

StoreStatus CombinedCalendarStore::saveEvent(Event& event, Span span) {
  CalendarStore* store = owner(event.calendar.identifier);
  if (event.eventIdentifier &&
      isEdsIdentifier(*event.eventIdentifier) != isEdsIdentifier(event.calendar.identifier))
    return StoreError{eventMoved};
  if (!store) return StoreError{calendarGone};
  return store->saveEvent(event, span);
}

StoreStatus CombinedCalendarStore::removeEvent(const Event& event, Span span) {
  if (!event.eventIdentifier) return StoreError{eventGone};
  CalendarStore* store = owner(*event.eventIdentifier);
  if (!store) return {};  // its store, and with it the event, is gone
  return store->removeEvent(event, span);
}

Expected<std::unique_ptr<StoreLock>, StoreError> CombinedCalendarStore::lockCalendars() {
  return files_->lockCalendars();
}

}  // namespace tavori::linux_platform
