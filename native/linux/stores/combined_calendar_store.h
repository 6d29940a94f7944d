// The calendar store of the Linux helper: the stores of a run (the desktop's shared store when it
// answers, then the vdir folders) as one, in their order.
//
// Each identifier belongs to exactly one store, the one whose prefix it carries (docs/stores.md),
// so a lookup, change or removal reaches only the store that gave it out. New calendars go to the
// store of their source; events stay in their calendar's store.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "native/calendar/calendar_store.h"

namespace tavori::linux_platform {

class CombinedCalendarStore : public CalendarStore {
 public:
  /// One store of the combination: the prefix its identifiers carry, and how to open it. `open`
  /// is called once, when an operation first needs the store, so a run that never reads a
  /// calendar never loads it; it may give null (the store is absent).
  struct Member {
    std::string_view prefix;
    std::function<std::unique_ptr<CalendarStore>()> open;
  };

  /// `members` in store order. Exactly one has the empty prefix (the home store): it owns every
  /// identifier no other prefix claims, and its lock serves all.
  explicit CombinedCalendarStore(std::vector<Member> members);

  std::vector<Event> events(Instant start, Instant end) override;
  std::vector<EventRead> eventReads(Instant start, Instant end) override;
  std::vector<Calendar> calendars() override;
  std::vector<Source> sources() override;
  /// The first store's default calendar that has one.
  std::optional<Calendar> defaultCalendarForNewEvents() override;
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override;
  StoreStatus saveCalendar(Calendar& calendar) override;
  StoreStatus saveEvent(Event& event, Span span) override;
  StoreStatus removeEvent(const Event& event, Span span) override;
  /// The home store's lock serves every store: runs of this helper are the only ones that look
  /// for the product calendar and create it. Taken without opening any other store, so that what
  /// a run reads of them afterwards includes what the run before it created.
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override;

 private:
  struct Slot {
    Member member;
    std::unique_ptr<CalendarStore> store;
    bool opened = false;
  };

  /// The slot whose prefix `identifier` carries.
  Slot& owner(std::string_view identifier);
  /// The slot's store, opened on first use; null when that store is absent.
  static CalendarStore* open(Slot& slot);
  /// The results of `read` of every present store, in store order.
  template <typename T, typename Read>
  std::vector<T> gather(Read read);

  std::vector<Slot> slots_;
  Slot* home_ = nullptr;
};

}  // namespace tavori::linux_platform
