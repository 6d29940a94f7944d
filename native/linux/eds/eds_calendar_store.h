// The calendars of the desktop's shared store (Evolution Data Server), behind the same port as
// the vdir folders: what GNOME Calendar and Evolution show, and what the desktop's online
// accounts sync.
//
// Events are read as EDS holds them, as iCalendar text, by the same reader as the vdir files,
// so both stores answer alike. Identifiers are "eds:" and the percent-encoded uids of the
// calendar (or account) and the event: docs/stores.md. Uids are only ever handed to EDS as
// values and only for calendars the registry lists, never turned into paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "native/calendar/calendar_store.h"
#include "native/linux/eds/eds_connection.h"
#include "native/linux/ical/zone_name_resolver.h"

namespace tavori::linux_platform {

class EdsCalendarStore : public CalendarStore {
 public:
  /// What every identifier of this store starts with; none of the vdir store's can (those
  /// percent-encode ":").
  static constexpr std::string_view prefix = "eds:";

  /// `zoneNames` maps the zone names other programs write to the database's, as for the vdir
  /// store. `systemZone` reads floating and all-day times; null means the system's current zone.
  EdsCalendarStore(EdsConnection& eds, const ZoneNameResolver& zoneNames,
                   const date::time_zone* systemZone = nullptr)
      : eds_(eds), zoneNames_(zoneNames), systemZone_(systemZone) {}

  /// Occurrences of every enabled calendar; one that EDS cannot give in time reads as empty.
  std::vector<Event> events(Instant start, Instant end) override;
  std::vector<Calendar> calendars() override;
  /// The accounts of the calendars, in the calendars' order.
  std::vector<Source> sources() override;
  /// The registry's default calendar, else the first that takes changes.
  std::optional<Calendar> defaultCalendarForNewEvents() override;
  std::optional<Event> eventWithIdentifier(const std::string& identifier) override;
  /// Creates a new calendar in its source's account; an existing calendar keeps its title.
  StoreStatus saveCalendar(Calendar& calendar) override;
  /// Stores the whole event (a series) through EDS; Span::thisEvent is refused for a repeating
  /// event, as in the vdir store.
  StoreStatus saveEvent(Event& event, Span span) override;
  StoreStatus removeEvent(const Event& event, Span span) override;
  /// The desktop store has no lock of its own that other runs would honour: the combined store
  /// takes the vdir store's. Alone, this store cannot lock.
  Expected<std::unique_ptr<StoreLock>, StoreError> lockCalendars() override;

 private:
  const std::vector<EdsCalendar>& listed();
  std::optional<Calendar> calendar(const std::string& uid);
  const date::time_zone& systemZone();

  EdsConnection& eds_;
  const ZoneNameResolver& zoneNames_;
  const date::time_zone* systemZone_;
  std::optional<std::vector<EdsCalendar>> listed_;
};

}  // namespace tavori::linux_platform
