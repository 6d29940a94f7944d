// The calendar store: the operations and objects the calendar commands use, and nothing more.
//
// Abstract so the commands can run against an in-memory store in tests. The real implementation
// on Linux is FileCalendarStore (native/linux/vdir/), a folder of iCalendar files; on macOS it is a
// thin layer over the system's event store.
//
// Objects are plain values. A calendar, source or event read from the store is a snapshot; a
// change is made by editing a copy and handing it to one of the save operations, which commit at
// once. Identifiers are opaque to the commands and to the host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "native/core/time.h"

namespace tavori {

/// Raw source types; stores may report others, which the type holds by their raw values.
enum class SourceType : int {
  local = 0,
  exchange = 1,
  calDAV = 2,
  mobileMe = 3,
  subscribed = 4,
  birthdays = 5,
};

/// Which occurrences of a repeating event a save or removal affects.
enum class Span { thisEvent = 0, futureEvents = 1 };

/// An account that holds calendars.
struct Source {
  std::string identifier;
  SourceType sourceType = SourceType::local;
  std::string title;

  bool operator==(const Source&) const = default;
};

struct Calendar {
  /// Empty for a calendar that was never saved.
  std::string identifier;
  std::string title;
  bool allowsContentModifications = true;
  std::optional<Source> source;

  bool operator==(const Calendar&) const = default;
};

/// A reminder, `relativeOffset` seconds from the event's start (negative is before it).
struct Alarm {
  double relativeOffset = 0;

  bool operator==(const Alarm&) const = default;
};

enum class RecurrenceFrequency : int { daily = 0, weekly = 1, monthly = 2, yearly = 3 };

/// Weekdays numbered as the platform numbers them: Sunday 1 to Saturday 7.
enum class Weekday : int { sunday = 1, monday, tuesday, wednesday, thursday, friday, saturday };

struct RecurrenceDayOfWeek {
  Weekday dayOfTheWeek = Weekday::sunday;
  /// 0 means every such weekday of the period.
  int weekNumber = 0;

  bool operator==(const RecurrenceDayOfWeek&) const = default;
};

/// How a series ends: at a date, or after a number of occurrences (at least 1).
struct RecurrenceEnd {
  std::optional<Instant> endDate;
  std::int64_t occurrenceCount = 0;

  static RecurrenceEnd withEndDate(Instant date) { return {date, 0}; }
  static RecurrenceEnd withOccurrenceCount(std::int64_t count) { return {std::nullopt, count}; }

  bool operator==(const RecurrenceEnd&) const = default;
};

/// A repeat rule. The day lists are absent (empty optional) rather than empty when unused.
struct RecurrenceRule {
  RecurrenceFrequency frequency = RecurrenceFrequency::daily;
  std::int64_t interval = 1;
  std::optional<std::vector<RecurrenceDayOfWeek>> daysOfTheWeek;
  std::optional<std::vector<int>> daysOfTheMonth;
  std::optional<std::vector<int>> monthsOfTheYear;
  std::optional<RecurrenceEnd> end;

  bool operator==(const RecurrenceRule&) const = default;
};

/// An event, or one occurrence of a repeating event as a window query returns it (occurrences
/// share the series' identifier and carry their own start and end).
struct Event {
  /// Set by the store once the event is saved.
  std::optional<std::string> eventIdentifier;
  Calendar calendar;
  std::optional<std::string> title;
  Instant startDate{};
  Instant endDate{};
  bool allDay = false;
  /// An IANA zone name; none makes the event floating (the same wall time in every zone).
  std::optional<std::string> timeZone;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::vector<Alarm> alarms;
  /// At most one rule is used; empty means the event does not repeat.
  std::vector<RecurrenceRule> recurrenceRules;

  bool operator==(const Event&) const = default;
};

/// A failure the store reports. Its description is shown to the user as it stands.
struct StoreError {
  std::string localizedDescription;
};

/// The outcome of a store change: committed, or the failure that stopped it.
using StoreStatus = Expected<void, StoreError>;

/// One part of a window read: the events of one file, say, in the store's order. It may run on
/// any thread, at the same time as the other parts of the read.
using EventRead = std::function<std::vector<Event>()>;

/// A hold on a store's lock; released when destroyed.
struct StoreLock {
  virtual ~StoreLock() = default;
};

/// One connection to the user's calendar store.
struct CalendarStore {
  virtual ~CalendarStore() = default;

  /// Every event (each occurrence of a repeating one) of every calendar that overlaps
  /// [start, end], in the store's order.
  virtual std::vector<Event> events(Instant start, Instant end) = 0;

  /// The same events as events(start, end) as parts that can run side by side: their results,
  /// joined in order, are exactly what events would give. A store that reads from one thread
  /// only (this default) reads everything here and hands it over as one part.
  virtual std::vector<EventRead> eventReads(Instant start, Instant end) {
    return {[found = events(start, end)]() mutable { return std::move(found); }};
  }

  /// Every event calendar, in the store's order.
  virtual std::vector<Calendar> calendars() = 0;

  /// Every source, in the store's order.
  virtual std::vector<Source> sources() = 0;

  virtual std::optional<Calendar> defaultCalendarForNewEvents() = 0;

  /// The event with that identifier (the first occurrence of a series), or none. Identifiers the
  /// store never gave out find nothing.
  virtual std::optional<Event> eventWithIdentifier(const std::string& identifier) = 0;

  /// Saves and commits `calendar`; a new one gets its identifier here.
  virtual StoreStatus saveCalendar(Calendar& calendar) = 0;

  /// Saves and commits `event` into `event.calendar`; a new one gets its identifier here.
  virtual StoreStatus saveEvent(Event& event, Span span) = 0;

  /// Removes and commits the event named by `event.eventIdentifier`.
  virtual StoreStatus removeEvent(const Event& event, Span span) = 0;

  /// Waits until no other connection to the store, in this process or any other, holds the
  /// calendars' lock, and takes it until the returned hold is destroyed. Runs that look for a
  /// calendar and create it when it is missing take it around both steps, so that two of them
  /// never both create one. An error when the lock cannot be taken.
  virtual Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() = 0;
};

}  // namespace tavori
