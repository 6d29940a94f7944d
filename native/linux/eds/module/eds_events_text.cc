/*
 * Turns the components EDS returns into self-contained iCalendar text. The order of calls matters:
 * collectZones first rewrites the zone names inside the components and notes the old ones,
 * zoneText then fetches the definitions by those old names, and calendarText joins both into one
 * calendar. Grouping by UID and formatting query times stand apart from that path. Components are
 * borrowed throughout, so the caller's list must outlive what is built from it.
 */
#include "native/linux/eds/module/eds_events_text.h"

#include <set>

namespace tavori::eds {

// For example, the prefix followed by Tzfile/Europe/Berlin or by Europe/Berlin alone both give
// Europe/Berlin. A name without the prefix comes back unchanged.
std::string plainZoneName(std::string_view tzid) {
  constexpr std::string_view prefix = "/freeassociation.sourceforge.net/";
  if (!tzid.starts_with(prefix)) return std::string(tzid);
  tzid.remove_prefix(prefix.size());
  if (tzid.starts_with("Tzfile/")) tzid.remove_prefix(7);
  return std::string(tzid);
}

// Changes the component itself, so it must run before the component is written out. It looks at
// the component's own properties, not at those of nested components such as alarms.
void collectZones(ICalComponent* component, std::map<std::string, std::string>& zones) {
  for (ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY);
       property; property = i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY)) {
    if (ICalParameter* parameter =
            i_cal_property_get_first_parameter(property, I_CAL_TZID_PARAMETER)) {
      if (const char* tzid = i_cal_parameter_get_tzid(parameter)) {
        // The name is copied before the parameter is set, because setting it may free the string
        // that tzid points to.
        std::string original = tzid, plain = plainZoneName(original);
        if (plain != original) i_cal_parameter_set_tzid(parameter, plain.c_str());
        zones.emplace(std::move(original), std::move(plain));
      }
      g_object_unref(parameter);
    }
    g_object_unref(property);
  }
}

std::string zoneText(TavoriDesktopStore* eds, ECalClient* client,
                     const std::map<std::string, std::string>& zones,
                     std::map<std::string, std::string>& cache) {
  std::string text;
  std::set<std::string> written;
  for (const auto& [name, plainName] : zones) {
    // Named anew: clang 14 lets no lambda refer to a structured binding.
    const std::string& tzid = name;
    const std::string& plain = plainName;
    // Two original names can share one plain name, and a calendar should define a TZID once, so
    // the later one is skipped.
    if (!written.insert(plain).second) continue;
    auto known = cache.find(tzid);
    if (known == cache.end()) {
      std::string found = await(
          eds->context, callBudgetUs,
          [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            e_cal_client_get_timezone(client, tzid.c_str(), cancellable, callback, data);
          },
          [&](GAsyncResult* result) -> std::string {
            ICalTimezone* zone = nullptr;
            GError* error = nullptr;
            if (result) e_cal_client_get_timezone_finish(client, result, &zone, &error);
            if (error) g_error_free(error);
            if (!zone) return "";
            std::string vtimezone;
            if (ICalComponent* component = i_cal_timezone_get_component(zone)) {
              // A clone is renamed, so the zone object EDS handed out keeps its own name.
              ICalComponent* copy = i_cal_component_clone(component);
              // Built-in zones carry libical's own prefix; the events name the zone plainly.
              if (ICalProperty* id =
                      i_cal_component_get_first_property(copy, I_CAL_TZID_PROPERTY)) {
                i_cal_property_set_tzid(id, plain.c_str());
                g_object_unref(id);
              }
              gchar* string = i_cal_component_as_ical_string(copy);
              if (string) vtimezone = string;
              g_free(string);
              g_object_unref(copy);
              g_object_unref(component);
            }
            g_object_unref(zone);
            return vtimezone;
          });
      // An empty answer is cached too, so a zone that could not be fetched costs its wait once per
      // cache rather than once per event.
      known = cache.emplace(tzid, std::move(found)).first;
    }
    text += known->second;
  }
  return text;
}

std::string calendarText(const std::string& zones, const std::vector<ICalComponent*>& events) {
  // iCalendar ends its lines with CRLF, and the zones go ahead of the events that refer to them.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Evolution Data Server//EN\r\n";
  text += zones;
  for (ICalComponent* event : events) {
    gchar* string = i_cal_component_as_ical_string(event);
    if (string) text += string;
    g_free(string);
  }
  text += "END:VCALENDAR\r\n";
  return text;
}

std::string isoTime(int64_t seconds) {
  GDateTime* time = g_date_time_new_from_unix_utc(seconds);
  // GDateTime covers the years 1 to 9999; instants beyond that are clamped to the nearer end, so a
  // query always gets a valid time. Zero gives 19700101T000000Z.
  if (!time) return seconds < 0 ? "00010101T000000Z" : "99991231T235959Z";
  gchar* text = g_date_time_format(time, "%Y%m%dT%H%M%SZ");
  std::string result = text;
  g_free(text);
  g_date_time_unref(time);
  return result;
}

std::map<std::string, std::vector<ICalComponent*>> byEvent(GSList* components) {
  std::map<std::string, std::vector<ICalComponent*>> events;
  for (GSList* item = components; item; item = item->next) {
    ICalComponent* component = I_CAL_COMPONENT(item->data);
    if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) continue;
    const char* uid = i_cal_component_get_uid(component);
    // The map holds borrowed pointers, so the list must not be freed while it is in use.
    // Components without a UID share one group.
    events[uid ? uid : ""].push_back(component);
  }
  return events;
}

}  // namespace tavori::eds
