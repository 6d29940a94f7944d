// The calendars of a desktop's shared store (Evolution Data Server, Akonadi), behind the same port
// as the vdir folders: what the desktop's calendar programs show, and what its online accounts
// sync.
//
// Events are read as the store holds them, as iCalendar text, by the same reader as the vdir
// files, so every store answers alike. Identifiers are the store's prefix and the percent-encoded
// uids of the calendar (or account) and the event: docs/stores.md. Uids are only ever handed to
// the store as values and only for calendars it lists, never turned into paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/desktop/desktop_connection.h"
#include "native/linux/ical/zone_name_resolver.h"

namespace tavori::linux_platform {

/// The platform's type of the account that holds `calendar`, in the store's own terms.
using SourceTypeOf = SourceType (*)(const DesktopCalendar& calendar);

class DesktopCalendarStore : public CalendarStore {
 public:
  /// `prefix` is what every identifier of this store starts with; it holds a ":", which none of
  /// the vdir store's can (those percent-encode it). `zoneNames` maps the zone names other
  /// programs write to the database's, as for the vdir store. `systemZone` reads floating and
  /// all-day times; null means the system's current zone.
  DesktopCalendarStore(DesktopConnection& store, std::string_view prefix, SourceTypeOf sourceType,
                       const ZoneNameResolver& zoneNames,
                       const date::time_zone* systemZone = nullptr)
      : store_(store),
        prefix_(prefix),
        sourceType_(sourceType),
        zoneNames_(zoneNames),
        systemZone_(systemZone) {}

  /// Occurrences of every enabled calendar; one that the store cannot give in time reads as
  /// empty.
  std::vector<Event> events(Instant start, Instant end) override;
  std::vector<Calendar> calendars() override;
  /// The accounts of the calendars, in the calendars' order.
  std::vector<Source> sources() override;
  /// The store's default calendar, else the first that takes changes.
  std::optional<Calendar> defaultCalendarForNewEvents() override;
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override;
  /// Creates a new calendar in its source's account; an existing calendar keeps its title.
  StoreStatus saveCalendar(Calendar& calendar) override;
  /// Stores the whole event (a series) through the store; Span::thisEvent is refused for a
  /// repeating event, as in the vdir store.
  StoreStatus saveEvent(Event& event, Span span) override;
  StoreStatus removeEvent(const Event& event, Span span) override;
  /// A desktop store has no lock of its own that other runs would honour: the combined store
  /// takes the vdir store's. Alone, this store cannot lock.
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override;

 private:
  const std::vector<DesktopCalendar>& listed();
  std::optional<Calendar> calendar(const std::string& uid);
  Calendar toCalendar(const DesktopCalendar& listed) const;
  std::string identifier(std::string_view uid) const;
  std::string eventIdentifier(std::string_view calendar, std::string_view event) const;
  /// The `count` uids of an identifier of this store (1 for a calendar or source, 2 for an
  /// event).
  std::optional<std::vector<std::string>> uids(std::string_view identifier,
                                               std::size_t count) const;
  const date::time_zone& systemZone();

  DesktopConnection& store_;
  std::string_view prefix_;
  SourceTypeOf sourceType_;
  const ZoneNameResolver& zoneNames_;
  const date::time_zone* systemZone_;
  std::optional<std::vector<DesktopCalendar>> listed_;
};

}  // namespace tavori::linux_platform
