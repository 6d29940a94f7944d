// The calendar store of the Linux helper: the desktop's shared store (when it answers) and the
// vdir folders, as one store, in that order.
//
// Each identifier belongs to exactly one of the two (the desktop store's start with "eds:", see
// eds_calendar_store.h), so a lookup, change or removal reaches only the store that gave it
// out. New calendars go to the store of their source; events stay in their calendar's store.
#pragma once

#include <functional>
#include <memory>

#include "native/calendar/calendar_store.h"

namespace tavori::linux_platform {

class CombinedCalendarStore : public CalendarStore {
 public:
  /// `desktop` may be null (no desktop store): then this is `files` alone. `openDesktop` is
  /// called once, when an operation first needs the desktop store, so a run that never reads
  /// a calendar never loads it.
  CombinedCalendarStore(std::function<std::unique_ptr<CalendarStore>()> openDesktop,
                        std::unique_ptr<CalendarStore> files)
      : openDesktop_(std::move(openDesktop)), files_(std::move(files)) {}

  std::vector<Event> events(Instant start, Instant end) override;
  std::vector<EventRead> eventReads(Instant start, Instant end) override;
  std::vector<Calendar> calendars() override;
  std::vector<Source> sources() override;
  /// The desktop store's default calendar, else the vdir store's.
  std::optional<Calendar> defaultCalendarForNewEvents() override;
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override;
  StoreStatus saveCalendar(Calendar& calendar) override;
  StoreStatus saveEvent(Event& event, Span span) override;
  StoreStatus removeEvent(const Event& event, Span span) override;
  /// The vdir store's lock serves both stores: runs of this helper are the only ones that look
  /// for the product calendar and create it. Taken without touching the desktop store, so that
  /// what a run reads of it afterwards includes what the run before it created.
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override;

 private:
  CalendarStore* desktop();
  /// The store that gave out `identifier`, or null when that store is absent.
  CalendarStore* owner(const std::string& identifier);

  std::function<std::unique_ptr<CalendarStore>()> openDesktop_;
  std::unique_ptr<CalendarStore> desktop_;
  std::unique_ptr<CalendarStore> files_;
};

}  // namespace tavori::linux_platform
