// What EDS gives of a calendar's events, as the iCalendar text the helper's own reader reads: the
// components of one event with the zones they refer to, under their plain names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "native/linux/eds/module/eds_calls.h"

namespace tavori::eds {

/// libical's built-in zones, which GNOME Calendar and Evolution give their events, are named
/// with a prefix of libical's own. By their IANA name the reader takes them from the system's
/// database, without parsing the century of clock changes in their VTIMEZONE, and reads them
/// right even when EDS could not give the VTIMEZONE in time.
std::string plainZoneName(std::string_view tzid);

/// The zones an event's times refer to, by the name EDS knows them by and the name the event
/// is given instead (see plainZoneName).
void collectZones(ICalComponent* component, std::map<std::string, std::string>& zones);

/// The VTIMEZONEs of `zones` as `client` has them, under their plain names; `cache` keeps what
/// was asked for before.
std::string zoneText(TavoriDesktopStore* eds, ECalClient* client,
                     const std::map<std::string, std::string>& zones,
                     std::map<std::string, std::string>& cache);

/// A VCALENDAR of `zones` (text) and `events`.
std::string calendarText(const std::string& zones, const std::vector<ICalComponent*>& events);

/// An instant as the UTC date-time of EDS's queries.
std::string isoTime(int64_t seconds);

/// The VEVENTs of `components` grouped by event, in the order of their UIDs.
std::map<std::string, std::vector<ICalComponent*>> byEvent(GSList* components);

}  // namespace tavori::eds
