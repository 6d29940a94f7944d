// CalendarObject's writing side: the modelled fields set on the VEVENT (times, texts, alarms, the
// rule), the zones the object refers to kept in step, and the text folded as other readers
// expect it; with the checks that refuse what the format cannot hold.
#include "native/linux/ical/ical_event.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "native/core/zone.h"
#include "native/linux/ical/ical_event_fields.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/ical_recurrence.h"

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

void removeProperties(icalcomponent* component, icalproperty_kind kind) {
  eachProperty(component, kind, [&](icalproperty* property) {
    icalcomponent_remove_property(component, property);
    icalproperty_free(property);
  });
}

void removeComponent(icalcomponent* parent, icalcomponent* child) {
  icalcomponent_remove_component(parent, child);
  icalcomponent_free(child);
}

/// The longest line of a file, in bytes without its line end.
constexpr std::size_t foldedLineBytes = 75;

/// libical's text with its folds undone and its lines folded again. libical folds a line with
/// its CRLF counted as content: a fold can land between the CR and the LF, leaving a CR in the
/// value. Its folds are CRLF and a space; no line of its text starts with a blank, so each such
/// triple is a fold. Lines are folded again at 75 bytes, between whole UTF-8 characters.
std::string refolded(std::string_view text) {
  std::string unfolded;
  unfolded.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t fold = text.find("\r\n ", at);
    if (fold == std::string_view::npos) fold = text.size();
    unfolded.append(text.substr(at, fold - at));
    at = fold + 3;
  }
  std::string folded;
  folded.reserve(unfolded.size() + unfolded.size() / 32);
  std::string_view rest = unfolded;
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    for (std::size_t room = foldedLineBytes;;) {
      if (line.size() <= room) {
        folded.append(line);
        break;
      }
      std::size_t cut = room;
      // Back to the first byte of a UTF-8 character; a run of stray continuation bytes is cut
      // where it fills the line.
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      if (cut == 0) cut = room;
      folded.append(line.substr(0, cut));
      folded.append("\r\n ");
      line.remove_prefix(cut);
      room = foldedLineBytes - 1;
    }
    folded.append("\r\n");
  }
  return folded;
}

/// `alarm`'s offset as a trigger's duration in hours, minutes and seconds (whole days in a
/// duration are calendar days, which a clock change makes 23 or 25 hours long); none when the
/// offset is past what a duration holds.
std::optional<icaldurationtype> triggerOf(const Alarm& alarm) {
  const double offset = std::round(alarm.relativeOffset);
  const double magnitude = std::fabs(offset);
  if (!(magnitude <= double{UINT_MAX} * 3600)) return std::nullopt;  // NaN fails as well
  const auto seconds = static_cast<std::uint64_t>(magnitude);
  icaldurationtype duration = icaldurationtype_null_duration();
  duration.is_neg = offset < 0;
  duration.hours = static_cast<unsigned>(seconds / 3600);
  duration.minutes = static_cast<unsigned>(seconds / 60 % 60);
  duration.seconds = static_cast<unsigned>(seconds % 60);
  return duration;
}

/// `text` as a TEXT value can hold it (see storedText in the header). libical keeps text as C
/// strings, so a NUL would end it there; it drops a carriage return, a backspace and a form
/// feed, and writes the other control characters as they are, which the standard excludes and
/// other readers take for line ends.
std::string storableText(const std::string& text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    if (c == '\r') {
      if (i + 1 == text.size() || text[i + 1] != '\n') kept += '\n';  // CRLF keeps its LF
      continue;
    }
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == '\x7F') {
      kept += replacement;
      continue;
    }
    kept += c;
  }
  return kept;
}

void setText(icalcomponent* event, icalproperty_kind kind, const std::optional<std::string>& text) {
  removeProperties(event, kind);
  if (!text) return;
  icalproperty* property = icalproperty_new(kind);
  icalproperty_set_value(property, icalvalue_new_text(storableText(*text).c_str()));
  icalcomponent_add_property(event, property);
}

/// The database zone an event's start is bound to, when it has one.
std::optional<std::string> boundZone(const Event& event) {
  if (event.allDay || !event.timeZone) return std::nullopt;
  return databaseZoneName(*event.timeZone);
}

/// A length as a DURATION of hours, minutes and seconds: exact time, where days would be calendar
/// days that a clock change makes 23 or 25 hours long.
icalproperty* exactDuration(seconds length) {
  icaldurationtype duration = icaldurationtype_null_duration();
  duration.hours = static_cast<unsigned>(length.count() / 3600);
  duration.minutes = static_cast<unsigned>(length.count() / 60 % 60);
  duration.seconds = static_cast<unsigned>(length.count() % 60);
  return icalproperty_new_duration(duration);
}

/// Writes start and end. A wall time of the hour in which clocks are put back happens twice:
/// iCalendar takes the first pass, some readers take the second, and neither can name the other
/// one. So only wall times that happen once are written as such:
/// - a single event that starts in that hour is written in UTC, start and end;
/// - an end in that hour, or any end of a series that starts there, is written as a DURATION
///   from the start, so each occurrence keeps its length. A series is a pattern of wall times:
///   its start stays a wall time, which the standard reads as the first pass.
void writeTiming(icalcomponent* component, const Event& event, const date::time_zone& systemZone) {
  removeProperties(component, ICAL_DTSTART_PROPERTY);
  removeProperties(component, ICAL_DTEND_PROPERTY);
  removeProperties(component, ICAL_DURATION_PROPERTY);
  sys_seconds start = floor<seconds>(event.startDate);
  sys_seconds end = std::max(floor<seconds>(event.endDate), start);

  if (event.allDay) {
    // The dates the instants fall on in the system's zone; the end date is exclusive.
    date::local_days first = floor<date::days>(toLocal(systemZone, Instant{start}));
    date::local_days last = floor<date::days>(toLocal(systemZone, Instant{end}));
    if (last <= first) last = first + date::days{1};
    icalcomponent_add_property(component,
                               icalproperty_new_dtstart(icalTime(LocalTime{first}, true)));
    icalcomponent_add_property(component, icalproperty_new_dtend(icalTime(LocalTime{last}, true)));
    return;
  }
  std::optional<std::string> zone = boundZone(event);
  const date::time_zone& wallZone = zone && zone != "UTC" ? *findZone(*zone) : systemZone;
  LocalTime startWall = toLocal(wallZone, Instant{start});
  LocalTime endWall = toLocal(wallZone, Instant{end});
  auto readsBack = [&](LocalTime wall) {
    return zoneInfo(wallZone, wall).result == date::local_info::unique;
  };
  bool startReadsBack = readsBack(startWall);
  if (zone == "UTC" || (!startReadsBack && event.recurrenceRules.empty())) {
    icalcomponent_add_property(component, icalproperty_new_dtstart(icalUtcTime(Instant{start})));
    icalcomponent_add_property(component, icalproperty_new_dtend(icalUtcTime(Instant{end})));
    return;
  }
  icalproperty* dtstart = icalproperty_new_dtstart(icalTime(startWall, false));
  if (zone) icalproperty_set_parameter(dtstart, icalparameter_new_tzid(zone->c_str()));
  icalcomponent_add_property(component, dtstart);
  if (!startReadsBack || !readsBack(endWall)) {
    icalcomponent_add_property(component, exactDuration(end - start));
    return;
  }
  icalproperty* dtend = icalproperty_new_dtend(icalTime(endWall, false));
  if (zone) icalproperty_set_parameter(dtend, icalparameter_new_tzid(zone->c_str()));
  icalcomponent_add_property(component, dtend);
}

/// A series whose first start is a wall time that happens twice: its DTSTART names the first
/// pass to readers that follow the standard and the second to others, and the series must stay a
/// pattern of wall times. So the start is also given exactly, as an RDATE in UTC, and the other
/// pass excluded, as an EXDATE in UTC: a reader that takes DTSTART for the right pass finds it
/// twice (once, as dates are a set), one that takes the wrong pass finds it excluded, and each
/// finds the same instants. The later occurrences are wall times that happen once. Such a pair
/// written before for either pass is replaced.
void pinAmbiguousFirstStart(icalcomponent* component, const Event& event,
                            const date::time_zone& systemZone) {
  if (event.allDay || event.recurrenceRules.empty()) return;
  icalproperty* dtstart = icalcomponent_get_first_property(component, ICAL_DTSTART_PROPERTY);
  if (!dtstart) return;
  icaltimetype startValue = icalproperty_get_dtstart(dtstart);
  std::optional<LocalTime> wall = localTime(startValue);
  if (!wall || icaltime_is_utc(startValue) || startValue.is_date) return;
  std::optional<std::string> zone = boundZone(event);
  const date::time_zone& wallZone = zone ? *findZone(*zone) : systemZone;
  if (zoneInfo(wallZone, *wall).result != date::local_info::ambiguous) return;
  const sys_seconds first = toSys(wallZone, *wall, date::choose::earliest);
  const sys_seconds second = toSys(wallZone, *wall, date::choose::latest);
  const sys_seconds start = floor<seconds>(event.startDate);
  if (start != first && start != second) return;
  auto isEitherPass = [&](const icaltimetype& value) {
    std::optional<LocalTime> at = localTime(value);
    if (!icaltime_is_utc(value) || !at) return false;
    sys_seconds instant{at->time_since_epoch()};
    return instant == first || instant == second;
  };
  auto removeIf = [&](icalproperty_kind kind, auto valueOf) {
    eachProperty(component, kind, [&](icalproperty* property) {
      if (!isEitherPass(valueOf(property))) return;
      icalcomponent_remove_property(component, property);
      icalproperty_free(property);
    });
  };
  removeIf(ICAL_EXDATE_PROPERTY,
           [](icalproperty* property) { return icalproperty_get_exdate(property); });
  removeIf(ICAL_RDATE_PROPERTY,
           [](icalproperty* property) { return icalproperty_get_rdate(property).time; });
  const sys_seconds other = start == first ? second : first;
  icalcomponent_add_property(component, icalproperty_new_exdate(icalUtcTime(Instant{other})));
  icaldatetimeperiodtype exact{icalUtcTime(Instant{start}), icalperiodtype_null_period()};
  icalcomponent_add_property(component, icalproperty_new_rdate(exact));
}

void writeAlarms(icalcomponent* component, const std::vector<Alarm>& alarms) {
  // Saves refuse alarms without a trigger (unwritableReason), so every one here has one.
  eachComponent(component, ICAL_VALARM_COMPONENT,
                [&](icalcomponent* alarm) { removeComponent(component, alarm); });
  for (const Alarm& alarm : alarms) {
    std::optional<icaldurationtype> offset = triggerOf(alarm);
    if (!offset) continue;
    icaltriggertype trigger{};
    trigger.time = icaltime_null_time();
    trigger.duration = *offset;
    icalcomponent* valarm = icalcomponent_new_valarm();
    icalcomponent_add_property(valarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(valarm, icalproperty_new_description("Reminder"));
    icalcomponent_add_property(valarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(component, valarm);
  }
}

void writeRules(icalcomponent* component, const Event& event, const date::time_zone& systemZone) {
  removeProperties(component, ICAL_RRULE_PROPERTY);
  removeProperties(component, ICAL_EXRULE_PROPERTY);
  if (event.recurrenceRules.empty()) return;
  UntilForm form = event.allDay       ? UntilForm::date
                   : boundZone(event) ? UntilForm::utc
                                      : UntilForm::floating;
  WallClock clock = WallClock::floating(systemZone);
  if (std::optional<icalrecurrencetype> rule = icalRule(event.recurrenceRules.front(), form, clock))
    icalcomponent_add_property(component, icalproperty_new_rrule(*rule));
}

/// Removes what libical leaves for the lines it could not read, so it never reaches the file.
void removeParseErrors(icalcomponent* component) {
  removeProperties(component, ICAL_XLICERROR_PROPERTY);
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
    removeParseErrors(child);
}

/// Keeps exactly the VTIMEZONEs the object refers to, with a fresh one for the zone just
/// written, placed before the events as most programs write them.
void updateZones(icalcomponent* root, const std::optional<std::string>& written, int fromYear) {
  std::set<std::string> referenced;
  collectZoneReferences(root, referenced);
  std::vector<icalcomponent*> others;
  eachComponent(root, ICAL_ANY_COMPONENT, [&](icalcomponent* child) {
    if (icalcomponent_isa(child) != ICAL_VTIMEZONE_COMPONENT) {
      others.push_back(child);
      return;
    }
    icalproperty* tzid = icalcomponent_get_first_property(child, ICAL_TZID_PROPERTY);
    const char* name = tzid ? icalproperty_get_tzid(tzid) : nullptr;
    if (!name || !referenced.contains(name) || (written && *written == name))
      removeComponent(root, child);
  });
  if (!written) return;
  icalcomponent* zone = zoneComponent(*written, fromYear);
  if (!zone) return;
  for (icalcomponent* child : others) icalcomponent_remove_component(root, child);
  icalcomponent_add_component(root, zone);
  for (icalcomponent* child : others) icalcomponent_add_component(root, child);
}

void stamp(icalcomponent* event, Instant now, bool created) {
  removeProperties(event, ICAL_DTSTAMP_PROPERTY);
  removeProperties(event, ICAL_LASTMODIFIED_PROPERTY);
  icalcomponent_add_property(event, icalproperty_new_dtstamp(icalUtcTime(now)));
  icalcomponent_add_property(event, icalproperty_new_lastmodified(icalUtcTime(now)));
  if (created) {
    removeProperties(event, ICAL_CREATED_PROPERTY);
    icalcomponent_add_property(event, icalproperty_new_created(icalUtcTime(now)));
    icalcomponent_set_sequence(event, 0);
  } else {
    int sequence = icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY)
                       ? icalcomponent_get_sequence(event)
                       : 0;
    icalcomponent_set_sequence(event, sequence < INT_MAX ? sequence + 1 : sequence);
  }
}

bool startsInZone(icalcomponent* event) {
  icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  return dtstart && icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
}

}  // namespace

void collectZoneReferences(icalcomponent* component, std::set<std::string>& tzids) {
  if (icalcomponent_isa(component) == ICAL_VTIMEZONE_COMPONENT) return;
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       property; property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY))
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
      if (const char* name = icalparameter_get_tzid(tzid)) tzids.insert(name);
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
    collectZoneReferences(child, tzids);
}

std::optional<std::string> unwritableReason(const Event& event, const date::time_zone& systemZone) {
  std::optional<std::string> zone = boundZone(event);
  const date::time_zone& wallZone = zone ? *findZone(*zone) : systemZone;
  auto writable = [&](Instant instant) {
    for (LocalTime time :
         {LocalTime{floor<seconds>(instant).time_since_epoch()}, toLocal(wallZone, instant)}) {
      int year = static_cast<int>(date::year_month_day{floor<date::days>(time)}.year());
      if (year < 1 || year > 3000) return false;
    }
    return true;
  };
  if (!writable(event.startDate) || !writable(event.endDate))
    return "The calendar store holds dates from the year 1 to the year 3000 only.";
  for (const Alarm& alarm : event.alarms)
    if (!triggerOf(alarm)) return "The calendar store cannot hold this reminder.";
  if (!event.recurrenceRules.empty()) {
    UntilForm form = event.allDay ? UntilForm::date : zone ? UntilForm::utc : UntilForm::floating;
    if (!icalRule(event.recurrenceRules.front(), form, WallClock::floating(systemZone)))
      return "The calendar store cannot hold this repeat rule.";
  }
  return std::nullopt;
}

void CalendarObject::write(const Event& event, Instant now) {
  std::optional<Timing> before = timingOf(master_, *zones_, nullptr);
  std::optional<Event> old;
  if (before) old = eventOf(master_, *before, rulesOf(master_, *before), {}, *zones_);

  removeParseErrors(root_);
  setText(master_, ICAL_SUMMARY_PROPERTY, event.title);
  setText(master_, ICAL_LOCATION_PROPERTY, event.location);
  setText(master_, ICAL_DESCRIPTION_PROPERTY, event.notes);
  writeTiming(master_, event, *system_);
  if (!old || old->alarms != event.alarms) writeAlarms(master_, event.alarms);
  if (!old || old->recurrenceRules != event.recurrenceRules) writeRules(master_, event, *system_);

  // Read the series back as it now stands: what counts is what the file says.
  zones_ = std::make_unique<ZoneResolver>(root_, *system_, names_);
  std::optional<Timing> after = timingOf(master_, *zones_, nullptr);
  bool rewritten = !old || !after || old->startDate != after->startInstant() ||
                   old->allDay != after->allDay ||
                   old->timeZone != (after->allDay ? std::nullopt : after->clock->zoneName()) ||
                   old->recurrenceRules != rulesOf(master_, *after);
  if (rewritten) {
    removeProperties(master_, ICAL_EXDATE_PROPERTY);
    removeProperties(master_, ICAL_RDATE_PROPERTY);
    for (icalcomponent* component : overrides_) removeComponent(root_, component);
    overrides_.clear();
  }
  pinAmbiguousFirstStart(master_, event, *system_);
  stamp(master_, now, created_);
  created_ = false;

  std::optional<std::string> zone = boundZone(event);
  if (zone == "UTC" || !startsInZone(master_)) zone.reset();
  int fromYear = static_cast<int>(date::year_month_day{
      floor<date::days>(toLocal(*findZone(zone.value_or("UTC")), event.startDate))}
                                      .year());
  updateZones(root_, zone, fromYear);
  zones_ = std::make_unique<ZoneResolver>(root_, *system_, names_);
  bySeries_.clear();  // overrides may be gone
  findEvents(seriesKeyOf(master_));
}

std::string CalendarObject::text() const {
  char* text = icalcomponent_as_ical_string_r(root_);
  std::string copy = text ? text : "";
  free(text);
  return refolded(copy);
}

std::string storedText(const std::string& text) { return storableText(text); }

}  // namespace tavori::linux_platform