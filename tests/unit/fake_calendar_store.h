// An in-memory calendar store for the calendar commands' tests. It records every save and
// removal so a test can check what a command did, not only what it replied.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "native/calendar/calendar_store.h"

namespace tavori::testing {

class FakeCalendarStore : public CalendarStore {
 public:
  std::vector<Source> sourceList;
  std::vector<Calendar> calendarList;
  std::optional<Calendar> defaultCalendar;
  /// Every stored event; a window query returns those that overlap it, in this order.
  std::vector<Event> eventList;
  /// Set to make the next saves or removals fail with this description.
  std::optional<std::string> failSaveCalendar, failSaveEvent, failRemoveEvent, failLock;
  /// Identifier handed to the next saved new event ("" tests a store that gives none).
  std::optional<std::string> nextEventIdentifier;

  std::vector<Calendar> savedCalendars;
  std::vector<Event> savedEvents;
  std::vector<Span> saveSpans;
  std::vector<Event> removedEvents;
  std::vector<Span> removeSpans;
  std::vector<std::pair<Instant, Instant>> windowsQueried;
  std::vector<std::string> identifiersLookedUp;
  /// Whether the calendars' lock is held now, and whether it was held at each saveCalendar.
  bool locked = false;
  std::vector<bool> calendarListsLocked, savedCalendarsLocked;

  std::vector<Event> events(Instant start, Instant end) override {
    windowsQueried.emplace_back(start, end);
    std::vector<Event> found;
    for (const Event& event : eventList)
      if (event.startDate <= end && event.endDate >= start) found.push_back(event);
    return found;
  }

  std::vector<Calendar> calendars() override {
    calendarListsLocked.push_back(locked);
    return calendarList;
  }
  std::vector<Source> sources() override { return sourceList; }
  std::optional<Calendar> defaultCalendarForNewEvents() override { return defaultCalendar; }

  std::optional<Event> eventWithIdentifier(const std::string& identifier) override {
    identifiersLookedUp.push_back(identifier);
    auto found = std::find_if(eventList.begin(), eventList.end(), [&](const Event& event) {
      return event.eventIdentifier == identifier;
    });
    if (found == eventList.end()) return std::nullopt;
    return *found;
  }

  StoreStatus saveCalendar(Calendar& calendar) override {
    savedCalendarsLocked.push_back(locked);
    if (failSaveCalendar) return StoreError{*failSaveCalendar};
    if (calendar.identifier.empty()) calendar.identifier = "calendar-" + std::to_string(++created_);
    calendarList.push_back(calendar);
    savedCalendars.push_back(calendar);
    return {};
  }

  StoreStatus saveEvent(Event& event, Span span) override {
    if (failSaveEvent) return StoreError{*failSaveEvent};
    if (!event.eventIdentifier) {
      event.eventIdentifier = nextEventIdentifier.value_or("event-" + std::to_string(++created_));
      eventList.push_back(event);
    } else {
      for (Event& stored : eventList)
        if (stored.eventIdentifier == event.eventIdentifier) stored = event;
    }
    savedEvents.push_back(event);
    saveSpans.push_back(span);
    return {};
  }

  StoreStatus removeEvent(const Event& event, Span span) override {
    if (failRemoveEvent) return StoreError{*failRemoveEvent};
    std::erase_if(eventList, [&](const Event& stored) {
      return stored.eventIdentifier == event.eventIdentifier;
    });
    removedEvents.push_back(event);
    removeSpans.push_back(span);
    return {};
  }

  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override {
    if (failLock) return StoreError{*failLock};
    struct Hold : StoreLock {
      explicit Hold(bool& locked) : locked(locked) { locked = true; }
      ~Hold() override { locked = false; }
      bool& locked;
    };
    return std::make_unique<Hold>(locked);
  }

 private:
  int created_ = 0;
};

/// Passes every call on to a store that lives elsewhere, such as one a test keeps and inspects
/// after the code under test has dropped its own handle. Subclasses may watch a call on its way.
class LentStore : public CalendarStore {
 public:
  explicit LentStore(CalendarStore& store) : store_(store) {}
  std::vector<Event> events(Instant start, Instant end) override {
    return store_.events(start, end);
  }
  std::vector<Calendar> calendars() override { return store_.calendars(); }
  std::vector<Source> sources() override { return store_.sources(); }
  std::optional<Calendar> defaultCalendarForNewEvents() override {
    return store_.defaultCalendarForNewEvents();
  }
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override {
    return store_.eventWithIdentifier(identifier);
  }
  StoreStatus saveCalendar(Calendar& calendar) override { return store_.saveCalendar(calendar); }
  StoreStatus saveEvent(Event& event, Span span) override { return store_.saveEvent(event, span); }
  StoreStatus removeEvent(const Event& event, Span span) override {
    return store_.removeEvent(event, span);
  }
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override {
    return store_.lockCalendars();
  }

 private:
  CalendarStore& store_;
};

}  // namespace tavori::testing
