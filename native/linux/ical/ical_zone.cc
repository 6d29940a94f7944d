/*
 * Converts between libical time values, wall times and instants, and settles which zone's rules a
 * property's wall time is read by. On the way to an instant, the fields are checked first, then a
 * clock is chosen from the TZID, and that clock applies the offset. The resolver caches what each
 * TZID led to and owns the zones built from VTIMEZONEs; clocks only point at them, so a clock
 * taken from it must not outlive it.
 */
#include "native/linux/ical/ical_zone.h"

#include "common/ascii.h"
#include "native/core/zone.h"
#include "native/linux/ical/ical_described_zone.h"

namespace tavori::linux_platform {

using namespace std::chrono;

std::optional<LocalTime> localTime(const icaltimetype& time) {
  if (icaltime_is_null_time(time)) return std::nullopt;
  date::year_month_day day{date::year{time.year}, date::month(static_cast<unsigned>(time.month)),
                           date::day(static_cast<unsigned>(time.day))};
  // Catches dates such as 30 February, which local_days would otherwise turn into some other day.
  if (!day.ok()) return std::nullopt;
  LocalTime midnight{date::local_days{day}.time_since_epoch()};
  if (time.is_date) return midnight;
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
      time.second > 60)
    return std::nullopt;
  return midnight + hours{time.hour} + minutes{time.minute} + seconds{time.second};
}

icaltimetype icalTime(LocalTime local, bool isDate) {
  // Flooring, unlike truncation, keeps the time of day from 0 to below 24 hours for wall times
  // before 1970 too.
  date::local_days day = floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> clock{local - day};
  icaltimetype time = icaltime_null_time();
  time.year = static_cast<int>(ymd.year());
  time.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  time.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  time.is_date = isDate ? 1 : 0;
  if (!isDate) {
    time.hour = static_cast<int>(clock.hours().count());
    time.minute = static_cast<int>(clock.minutes().count());
    time.second = static_cast<int>(clock.seconds().count());
  }
  return time;
}

// Fractions are floored, so half a second before the epoch becomes 23:59:59, not 00:00:00.
icaltimetype icalUtcTime(Instant instant) {
  icaltimetype time =
      icalTime(LocalTime{floor<seconds>(instant).time_since_epoch()}, /*isDate=*/false);
  // The fields alone would read as a floating time; the zone is what marks the value as UTC.
  time.zone = icaltimezone_get_utc_timezone();
  return time;
}

WallClock WallClock::floating(const date::time_zone& systemZone) {
  WallClock clock;
  clock.zone_ = &systemZone;
  return clock;
}

// With neither zone pointer set, the conversions take the wall time as the instant unchanged.
WallClock WallClock::utc() {
  WallClock clock;
  clock.name_ = "UTC";
  return clock;
}

WallClock WallClock::database(const date::time_zone& zone, std::string name) {
  WallClock clock;
  clock.zone_ = &zone;
  clock.name_ = std::move(name);
  return clock;
}

WallClock WallClock::described(const DescribedZone& zone, std::optional<std::string> name) {
  WallClock clock;
  clock.described_ = &zone;
  clock.name_ = std::move(name);
  return clock;
}

Instant WallClock::instant(LocalTime local) const {
  if (described_) return described_->instant(local);
  if (!zone_) return Instant{local.time_since_epoch()};
  // The bounds start out inverted (max, min), so nothing matches until a lookup has filled them.
  if (local >= steadyFrom_ && local < steadyTo_)
    return Instant{(local - steadyOffset_).time_since_epoch()};
  date::local_info info = zoneInfo(*zone_, local);
  if (info.result == date::local_info::unique) {
    // A clock change moves wall times by at most a day (Apia skipped one), so two days off
    // this period's edges no other offset can apply.
    constexpr date::days clear{2};
    // Only a unique result is remembered, as gaps and overlaps have two offsets. For a +1h period
    // from 27 October 01:00 UTC to 30 March 01:00 UTC, the remembered wall times run from 29
    // October 02:00 to 28 March 02:00; times outside are looked up afresh.
    steadyOffset_ = info.first.offset;
    steadyFrom_ = LocalTime{(info.first.begin + info.first.offset + clear).time_since_epoch()};
    steadyTo_ = LocalTime{(info.first.end + info.first.offset - clear).time_since_epoch()};
  }
  // `first` is the offset before a gap, and the earlier of two offsets in an overlap.
  return Instant{(local - info.first.offset).time_since_epoch()};
}

LocalTime WallClock::local(Instant instant) const {
  sys_seconds whole = floor<seconds>(instant);
  if (described_) return described_->local(instant);
  if (!zone_) return LocalTime{whole.time_since_epoch()};
  return toLocal(*zone_, whole);
}

namespace {

// Keeps file-supplied text that is not shaped like a zone name from reaching the database lookup.
// Since a dot is refused, ".." cannot occur.
bool isPlainZoneName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    bool plain = isAsciiLetterOrDigit(c) || c == '/' || c == '_' || c == '+' || c == '-';
    if (!plain) return false;
  }
  return name.find("//") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> databaseZoneName(std::string_view tzid) {
  if (tzid.empty()) return std::nullopt;
  if (tzid.front() != '/') {
    if (isPlainZoneName(tzid) && findZone(tzid)) return std::string(tzid);
    return std::nullopt;
  }
  // A vendor prefix: try "a/b/c", then "b/c", then "c" after the leading "/".
  for (std::size_t at = 0; at != std::string_view::npos; at = tzid.find('/', at + 1)) {
    // For "/x.org/Europe/Berlin" the first tail fails on its dot; the next slash, at 6, gives
    // "Europe/Berlin". An empty tail after a final slash is refused as well.
    std::string_view tail = tzid.substr(at + 1);
    if (isPlainZoneName(tail) && findZone(tail)) return std::string(tail);
  }
  return std::nullopt;
}

ZoneResolver::ZoneResolver(icalcomponent* calendar, const date::time_zone& systemZone,
                           const ZoneNameResolver* names)
    : calendar_(calendar), system_(&systemZone), names_(names) {}

// Defined here because destroying the owned zones needs the full DescribedZone type, which the
// header only declares.
ZoneResolver::~ZoneResolver() = default;

ZoneResolver::Resolved ZoneResolver::resolve(const char* tzid) {
  Resolved resolved;
  // The fallback that stays if nothing below matches.
  resolved.clock = floatingClock_;
  if (std::optional<std::string> name = databaseZoneName(tzid)) {
    resolved.clock = WallClock::database(*findZone(*name), *name);
    return resolved;
  }
  std::optional<std::string> mapped = names_ ? names_->databaseZone(tzid) : std::nullopt;
  // A mapped name the database lacks is dropped here, so the later dereferences of findZone's
  // result for it hold.
  if (mapped && !findZone(*mapped)) mapped.reset();
  for (icalcomponent* component =
           icalcomponent_get_first_component(calendar_, ICAL_VTIMEZONE_COMPONENT);
       component;
       component = icalcomponent_get_next_component(calendar_, ICAL_VTIMEZONE_COMPONENT)) {
    icalproperty* tzidProperty = icalcomponent_get_first_property(component, ICAL_TZID_PROPERTY);
    const char* id = tzidProperty ? icalproperty_get_tzid(tzidProperty) : nullptr;
    if (!id || std::string_view(id) != tzid) continue;
    std::unique_ptr<DescribedZone> zone = DescribedZone::from(component, budget_);
    // Ends the search even if a later VTIMEZONE repeats the TZID; the mapped zone or the floating
    // clock then applies.
    if (!zone) break;
    std::optional<std::string> name;
    if (char* location = icaltimezone_get_location_from_vtimezone(component)) {
      name = databaseZoneName(location);
      free(location);
    }
    resolved.clock = WallClock::described(*zone, name);
    // A database name found in the VTIMEZONE itself wins over the mapped one, and then no yearly
    // comparison is needed.
    if (!name && mapped) {
      resolved.described = zone.get();
      resolved.mapped = std::move(mapped);
    }
    // Moving the pointer leaves the zone at its address, so the clock and `described` set above
    // stay valid, also when the vector grows.
    described_.push_back(std::move(zone));
    return resolved;
  }
  // No VTIMEZONE (or none that describes a zone): a name mapped to the database is read there.
  if (mapped) resolved.clock = WallClock::database(*findZone(*mapped), *mapped);
  return resolved;
}

const WallClock& ZoneResolver::clockOf(icalproperty* property, const icaltimetype& value) {
  if (icaltime_is_utc(value)) return utcClock_;
  icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
  if (!tzid || !*tzid) return floatingClock_;
  auto known = byTzid_.find(std::string_view(tzid));
  // Floating fallbacks are cached too, so an unknown TZID is searched for just once. Map entries
  // do not move on insertion, which keeps clocks already handed out valid.
  if (known == byTzid_.end()) known = byTzid_.emplace(tzid, resolve(tzid)).first;
  Resolved& resolved = known->second;
  if (!resolved.mapped) return resolved.clock;
  auto year = resolved.byYear.find(value.year);
  // Both outcomes read times by the VTIMEZONE and differ only in the zone reported: if the rules
  // agree in 2024 but not in 2025, only the 2024 values carry the mapped name.
  if (year == resolved.byYear.end()) {
    bool agrees = resolved.described->agreesWith(*findZone(*resolved.mapped), value.year);
    year = resolved.byYear
               .emplace(value.year,
                        agrees ? WallClock::described(*resolved.described, *resolved.mapped)
                               : resolved.clock)
               .first;
  }
  return year->second;
}

std::optional<Instant> ZoneResolver::instantOf(icalproperty* property, const icaltimetype& value) {
  std::optional<LocalTime> local = localTime(value);
  if (!local) return std::nullopt;
  // Decided before clockOf, so a TZID on a DATE is ignored and not resolved.
  if (value.is_date) return floatingClock_.instant(*local);
  return clockOf(property, value).instant(*local);
}

}  // namespace tavori::linux_platform
