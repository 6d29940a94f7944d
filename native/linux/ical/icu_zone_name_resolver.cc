#include "native/linux/ical/icu_zone_name_resolver.h"

#include <map>
#include <optional>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "common/ascii.h"
#include "native/core/zone.h"

namespace tavori::linux_platform {

namespace {

/// The names of the system's zone database, from its own list (databaseZoneList): each zone,
/// each link with the zone it stands for, and the zones by city.
struct DatabaseNames {
  std::map<std::string, std::string, std::less<>> canonical;  // zones and links → their zone
  std::map<std::string, std::string, std::less<>> byCity;     // "Buenos Aires" → its name

  static const DatabaseNames& get() {
    static const DatabaseNames names = from(databaseZoneList());
    return names;
  }

  static DatabaseNames from(const std::optional<ZoneList>& list) {
    DatabaseNames names;
    if (!list) return names;
    for (const std::string& zone : list->zones) names.canonical.emplace(zone, zone);
    for (const auto& [link, zone] : list->links)
      if (list->zones.contains(zone)) names.canonical.emplace(link, zone);
    // Cities are the last part of the names of places (not "Etc/GMT+5", not "US/Eastern"); a zone
    // wins over a link for the same city ("America/Argentina/Buenos_Aires" over
    // "America/Buenos_Aires"), and among equals the first in byte order, so the answer is stable.
    static constexpr std::string_view regions[] = {"Africa/", "America/",  "Antarctica/", "Arctic/",
                                                   "Asia/",   "Atlantic/", "Australia/",  "Europe/",
                                                   "Indian/", "Pacific/"};
    for (bool zones : {true, false}) {
      for (const auto& [name, zone] : names.canonical) {
        if ((name == zone) != zones) continue;
        bool place = false;
        for (std::string_view region : regions) place = place || name.starts_with(region);
        if (!place) continue;
        std::string city = name.substr(name.rfind('/') + 1);
        for (char& c : city)
          if (c == '_') c = ' ';
        names.byCity.emplace(std::move(city), name);
      }
    }
    return names;
  }

  /// The zone `name` stands for in the database, or none.
  std::optional<std::string> zoneOf(std::string_view name) const {
    if (canonical.empty()) {  // no list to read: the database's own lookup decides alone
      if (findZone(name)) return std::string(name);
      return std::nullopt;
    }
    if (auto found = canonical.find(name); found != canonical.end() && findZone(found->second))
      return found->second;
    return std::nullopt;
  }
};

/// Display names that list no city of the database, by the Windows zone they are the display
/// name of, as the zone list of Windows shows them (after the "(UTC±hh:mm)" part). A few that do
/// list one are here as well, where that city is another zone's: "La Paz" is Bolivia's before it
/// is Baja California Sur's, and Chihuahua left Mazatlán's zone in 2022.
constexpr std::pair<std::string_view, std::string_view> displayNames[] = {
    {"International Date Line West", "Dateline Standard Time"},
    {"Coordinated Universal Time-11", "UTC-11"},
    {"Hawaii", "Hawaiian Standard Time"},
    {"Aleutian Islands", "Aleutian Standard Time"},
    {"Marquesas Islands", "Marquesas Standard Time"},
    {"Alaska", "Alaskan Standard Time"},
    {"Coordinated Universal Time-09", "UTC-09"},
    {"Pacific Time (US & Canada)", "Pacific Standard Time"},
    {"Pacific Time (US and Canada)", "Pacific Standard Time"},
    {"Coordinated Universal Time-08", "UTC-08"},
    {"Baja California", "Pacific Standard Time (Mexico)"},
    {"Arizona", "US Mountain Standard Time"},
    {"Mountain Time (US & Canada)", "Mountain Standard Time"},
    {"Mountain Time (US and Canada)", "Mountain Standard Time"},
    {"Chihuahua, La Paz, Mazatlan", "Mountain Standard Time (Mexico)"},
    {"La Paz, Mazatlan", "Mountain Standard Time (Mexico)"},
    {"Yukon", "Yukon Standard Time"},
    {"Central America", "Central America Standard Time"},
    {"Central Time (US & Canada)", "Central Standard Time"},
    {"Central Time (US and Canada)", "Central Standard Time"},
    {"Easter Island", "Easter Island Standard Time"},
    {"Saskatchewan", "Canada Central Standard Time"},
    {"Eastern Time (US & Canada)", "Eastern Standard Time"},
    {"Eastern Time (US and Canada)", "Eastern Standard Time"},
    {"Haiti", "Haiti Standard Time"},
    {"Indiana (East)", "US Eastern Standard Time"},
    {"Turks and Caicos", "Turks And Caicos Standard Time"},
    {"Atlantic Time (Canada)", "Atlantic Standard Time"},
    {"Newfoundland", "Newfoundland Standard Time"},
    {"Brasilia", "E. South America Standard Time"},
    {"City of Buenos Aires", "Argentina Standard Time"},
    {"Greenland", "Greenland Standard Time"},
    {"Saint Pierre and Miquelon", "Saint Pierre Standard Time"},
    {"Salvador", "Bahia Standard Time"},
    {"Coordinated Universal Time-02", "UTC-02"},
    {"Cabo Verde Is.", "Cape Verde Standard Time"},
    {"Cape Verde Is.", "Cape Verde Standard Time"},
    {"West Central Africa", "W. Central Africa Standard Time"},
    {"Port Louis", "Mauritius Standard Time"},
    {"Ekaterinburg", "Ekaterinburg Standard Time"},
    {"Sri Jayawardenepura", "Sri Lanka Standard Time"},
    {"Astana", "Central Asia Standard Time"},
    {"Yangon (Rangoon)", "Myanmar Standard Time"},
    {"Lord Howe Island", "Lord Howe Standard Time"},
    {"Bougainville Island", "Bougainville Standard Time"},
    {"Chokurdakh", "Russia Time Zone 10"},
    {"Norfolk Island", "Norfolk Standard Time"},
    {"Solomon Is., New Caledonia", "Central Pacific Standard Time"},
    {"Coordinated Universal Time+12", "UTC+12"},
    {"Chatham Islands", "Chatham Islands Standard Time"},
    {"Coordinated Universal Time+13", "UTC+13"},
    {"Nuku'alofa", "Tonga Standard Time"},
    {"Samoa", "Samoa Standard Time"},
    {"Kiritimati Island", "Line Islands Standard Time"},
};

/// The names hosted mail servers and older programs give UTC.
constexpr std::string_view utcNames[] = {"tzone://Microsoft/Utc", "Coordinated Universal Time",
                                         "Universal Coordinated Time"};

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// What a display name lists after its offset ("(UTC+01:00) ", "(GMT-05.00) ", "(UTC) "), or
/// none for a name that does not start with one.
std::optional<std::string_view> listedPlaces(std::string_view name) {
  if (!startsWithIgnoringAsciiCase(name, "(UTC") && !startsWithIgnoringAsciiCase(name, "(GMT"))
    return std::nullopt;
  std::size_t close = name.find(')');
  if (close == std::string_view::npos || close > 16) return std::nullopt;
  return trim(name.substr(close + 1));
}

/// Windows zones whose zone in ICU's copy of the list is no longer the one Windows means: ICU's
/// data is older than Windows' and the system's database. Since Chihuahua left it in 2022, the
/// zone of "Mountain Standard Time (Mexico)" (UTC-7 all year) is Mazatlan's.
constexpr std::pair<std::string_view, std::string_view> newerWindowsZones[] = {
    {"Mountain Standard Time (Mexico)", "America/Mazatlan"},
};

std::optional<std::string> windowsZone(std::string_view name) {
  for (const auto& [windows, zone] : newerWindowsZones)
    if (name == windows) return DatabaseNames::get().zoneOf(zone);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString id;
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       name.data(), static_cast<int32_t>(name.size()))),
                                   /*region=*/nullptr, id, status);
  // An identifier ICU does not know is no error: it answers an empty name.
  if (U_FAILURE(status) || id.isEmpty()) return std::nullopt;
  std::string zone;
  id.toUTF8String(zone);
  return DatabaseNames::get().zoneOf(zone);
}

}  // namespace

std::optional<std::string> IcuZoneNameResolver::databaseZone(std::string_view name) const {
  name = trim(name);
  if (name.empty() || name.size() > 256) return std::nullopt;
  for (std::string_view utc : utcNames)
    if (equalsIgnoringAsciiCase(name, utc)) return "UTC";
  std::optional<std::string_view> places = listedPlaces(name);
  if (!places) return windowsZone(name);

  for (std::string_view utc : utcNames)
    if (equalsIgnoringAsciiCase(*places, utc)) return "UTC";
  for (const auto& [display, windows] : displayNames)
    if (*places == display) return windowsZone(windows);
  const DatabaseNames& database = DatabaseNames::get();
  for (std::string_view rest = *places; !rest.empty();) {
    std::size_t end = rest.find_first_of(",/;:");
    std::string_view city = trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The city's own name, a link's too: it is the place the sender chose.
    if (auto found = database.byCity.find(city); found != database.byCity.end())
      if (findZone(found->second)) return found->second;
  }
  return std::nullopt;
}

const ZoneNameResolver& icuZoneNames() {
  static const IcuZoneNameResolver resolver;
  return resolver;
}

}  // namespace tavori::linux_platform
