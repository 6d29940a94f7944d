#include "native/linux/ical_event.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "native/core/zone.h"
#include "native/linux/ical_limits.h"
#include "native/linux/ical_recurrence.h"
#include "common/encoding.h"

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

constexpr const char* productIdentifier = "-//Tavori!//TavoriNative//EN";

/// The first and last instants, and the last wall time, a record can hold: date-time text has
/// four-digit years.
constexpr Instant firstInstant{date::sys_days{date::year{0} / 1 / 1}.time_since_epoch()};
constexpr LocalTime lastWallTime{date::local_days{date::year{9999} / 12 / 31} + hours{23} +
                                 minutes{59} + seconds{59}};
constexpr Instant lastInstant{lastWallTime.time_since_epoch()};

/// A length far beyond any calendar (a DURATION of a billion weeks) reaches past its last day.
constexpr date::days unboundedLength{366 * 10000};

/// The end of an occurrence from `start` to `end`: never before its start, and at most the last
/// instant a record can hold.
Instant boundedEnd(Instant start, Instant end) {
  return std::max(std::min(end, lastInstant), start);
}

/// When an event starts and how long each of its occurrences lasts.
struct Timing {
  bool allDay = false;
  /// Reads the wall times: the system's zone for all-day dates.
  const WallClock* clock = nullptr;
  LocalTime start{};
  /// An all-day length, or the days and weeks of a DURATION: counted on the calendar.
  date::days days{0};
  /// The rest of the length: elapsed time.
  seconds elapsed{0};

  Instant startInstant() const { return clock->instant(start); }
  Instant endFor(LocalTime occurrence) const {
    Instant begin = clock->instant(occurrence);
    if (isUnbounded()) return boundedEnd(begin, lastInstant);
    return boundedEnd(begin, clock->instant(std::min(occurrence + days, lastWallTime)) + elapsed);
  }
  bool isUnbounded() const { return days >= unboundedLength || elapsed >= unboundedLength; }

  /// Takes the length of a DURATION; a negative one is no length.
  void setLength(const icaldurationtype& length) {
    if (length.is_neg) return;
    days = date::days{static_cast<long>(length.weeks) * 7 + length.days};
    elapsed = hours{length.hours} + minutes{length.minutes} + seconds{length.seconds};
  }
};

template <typename Visit>
void eachProperty(icalcomponent* component, icalproperty_kind kind, Visit visit) {
  std::vector<icalproperty*> found;
  for (icalproperty* property = icalcomponent_get_first_property(component, kind); property;
       property = icalcomponent_get_next_property(component, kind))
    found.push_back(property);
  for (icalproperty* property : found) visit(property);
}

template <typename Visit>
void eachComponent(icalcomponent* parent, icalcomponent_kind kind, Visit visit) {
  std::vector<icalcomponent*> found;
  for (icalcomponent* child = icalcomponent_get_first_component(parent, kind); child;
       child = icalcomponent_get_next_component(parent, kind))
    found.push_back(child);
  for (icalcomponent* child : found) visit(child);
}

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

/// The timing of one VEVENT. An overriding VEVENT without an end of its own lasts as long as
/// its `series`.
std::optional<Timing> timingOf(icalcomponent* event, ZoneResolver& zones, const Timing* series) {
  icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  if (!dtstart) return std::nullopt;
  icaltimetype startValue = icalproperty_get_dtstart(dtstart);
  std::optional<LocalTime> start = localTime(startValue);
  if (!start) return std::nullopt;

  Timing timing;
  timing.allDay = startValue.is_date;
  timing.clock = timing.allDay ? &zones.floating() : &zones.clockOf(dtstart, startValue);
  timing.start = *start;

  if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
    icaltimetype endValue = icalproperty_get_dtend(dtend);
    if (std::optional<LocalTime> end = localTime(endValue)) {
      if (timing.allDay) {
        timing.days = floor<date::days>(*end) - floor<date::days>(*start);
      } else if (std::optional<Instant> endInstant = zones.instantOf(dtend, endValue)) {
        timing.elapsed = std::max(floor<seconds>(*endInstant - timing.startInstant()), seconds{0});
      }
    }
  } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
    timing.setLength(icalproperty_get_duration(duration));
  } else if (series) {
    timing.days = series->days;
    timing.elapsed = series->elapsed;
  }
  // An all-day event covers at least its day, as one without an end does.
  if (timing.allDay && timing.days < date::days{1} && timing.elapsed == seconds{0})
    timing.days = date::days{1};
  return timing;
}

/// What libical trims from both ends of every value it reads.
constexpr std::string_view trimmed = " \t\n\v\f\r";

/// The properties whose text keeps the blanks at its ends.
constexpr icalproperty_kind blankKeepingKinds[] = {ICAL_SUMMARY_PROPERTY, ICAL_LOCATION_PROPERTY,
                                                  ICAL_DESCRIPTION_PROPERTY};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

/// The unfolded content lines of an iCalendar text, one at a time.
class ContentLines {
 public:
  explicit ContentLines(std::string_view text) : text_(text) {}

  /// The next line, unfolded into `line`; false at the end of the text.
  bool next(std::string& line) {
    if (position_ >= text_.size()) return false;
    line.clear();
    for (;;) {
      std::size_t end = std::min(text_.find('\n', position_), text_.size());
      std::string_view piece = text_.substr(position_, end - position_);
      if (piece.ends_with('\r')) piece.remove_suffix(1);
      line += piece;
      position_ = end + 1;
      // A line that begins with a blank continues the one before, without that blank.
      if (position_ >= text_.size() || (text_[position_] != ' ' && text_[position_] != '\t'))
        return true;
      ++position_;
    }
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

/// The name of a content line, and its value: everything after the first colon outside quotes.
std::pair<std::string_view, std::optional<std::string_view>> splitLine(std::string_view line) {
  std::string_view name = line.substr(0, line.find_first_of(";:"));
  bool quoted = false;
  for (std::size_t i = name.size(); i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) return {name, line.substr(i + 1)};
  }
  return {name, std::nullopt};
}

/// A text value of a VEVENT as written, blanks at its ends included.
struct WrittenText {
  icalproperty_kind kind;
  std::string value;
};

/// The texts of each VEVENT of the calendar in `text`, in order, of the kinds that keep blanks.
std::vector<std::vector<WrittenText>> writtenTexts(std::string_view text) {
  std::vector<std::vector<WrittenText>> events;
  ContentLines lines(text);
  std::string line;
  int depth = 0;
  bool inEvent = false;
  while (lines.next(line)) {
    auto [name, value] = splitLine(line);
    if (!value) continue;
    if (equalsIgnoringCase(name, "BEGIN")) {
      ++depth;
      std::string_view component = *value;
      component.remove_prefix(std::min(component.find_first_not_of(trimmed), component.size()));
      component = component.substr(0, component.find_last_not_of(trimmed) + 1);
      if (depth == 2 && equalsIgnoringCase(component, "VEVENT")) {
        events.emplace_back();
        inEvent = true;
      }
    } else if (equalsIgnoringCase(name, "END")) {
      if (depth == 2) inEvent = false;
      --depth;
    } else if (inEvent && depth == 2) {
      for (icalproperty_kind kind : blankKeepingKinds)
        if (equalsIgnoringCase(name, icalproperty_kind_to_string(kind)))
          events.back().push_back({kind, std::string(*value)});
    }
  }
  return events;
}

/// The text libical reads from a written TEXT value: escapes resolved, nothing trimmed.
std::optional<std::string> textValue(const std::string& written) {
  icalvalue* value = icalvalue_new_from_string(ICAL_TEXT_VALUE, written.c_str());
  if (!value) return std::nullopt;
  const char* text = icalvalue_get_text(value);
  std::optional<std::string> copy;
  if (text) copy = text;
  icalvalue_free(value);
  return copy;
}

/// Whether a blank follows a colon or ends a line somewhere in `text`.
bool hasBlankAtAnEnd(std::string_view text) {
  for (std::size_t i = 1; i + 1 < text.size(); ++i)
    if ((text[i] == ' ' || text[i] == '\t') &&
        (text[i - 1] == ':' || text[i + 1] == '\r' || text[i + 1] == '\n'))
      return true;
  return false;
}

/// libical trims the blanks at both ends of every value, and drops a text of blanks only as if
/// it were empty; but a text is everything after the colon. Puts the blanks of SUMMARY, LOCATION
/// and DESCRIPTION back, from the lines as written in `text`. A property whose trimmed text is
/// not what libical read is left as it is, so a line is never matched to the wrong property.
void keepTextBlanks(icalcomponent* root, std::string_view text) {
  if (!hasBlankAtAnEnd(text)) return;  // the common file costs one look
  std::vector<std::vector<WrittenText>> written = writtenTexts(text);
  std::vector<icalcomponent*> events;
  eachComponent(root, ICAL_VEVENT_COMPONENT, [&](icalcomponent* event) { events.push_back(event); });
  if (events.size() != written.size()) return;
  for (std::size_t i = 0; i < events.size(); ++i) {
    for (icalproperty_kind kind : blankKeepingKinds) {
      std::vector<icalproperty*> read;
      eachProperty(events[i], kind, [&](icalproperty* property) { read.push_back(property); });
      std::size_t next = 0;
      for (const WrittenText& line : written[i]) {
        if (line.kind != kind) continue;
        std::size_t first = line.value.find_first_not_of(trimmed);
        if (first == std::string::npos) {  // blanks only, or empty: libical kept no property
          if (line.value.empty()) continue;
          icalproperty* property = icalproperty_new(kind);
          icalproperty_set_value(property, icalvalue_new_text(line.value.c_str()));
          icalcomponent_add_property(events[i], property);
          continue;
        }
        if (next == read.size()) break;
        icalproperty* property = read[next++];
        std::size_t last = line.value.find_last_not_of(trimmed);
        if (first == 0 && last + 1 == line.value.size()) continue;
        icalvalue* value = icalproperty_get_value(property);
        if (!value || icalvalue_isa(value) != ICAL_TEXT_VALUE || !icalvalue_get_text(value)) continue;
        if (textValue(line.value.substr(first, last + 1 - first)) != icalvalue_get_text(value)) continue;
        if (std::optional<std::string> whole = textValue(line.value))
          icalproperty_set_value(property, icalvalue_new_text(whole->c_str()));
      }
    }
  }
}

/// The text of a property. libical drops a property whose value is empty and leaves an
/// X-LIC-ERROR in its place; that error is what tells an empty title from an absent one.
std::optional<std::string> textOf(icalcomponent* event, icalproperty_kind kind,
                                  std::string_view emptyMessage) {
  if (icalproperty* property = icalcomponent_get_first_property(event, kind)) {
    icalvalue* value = icalproperty_get_value(property);
    if (const char* text = value ? icalvalue_get_text(value) : nullptr) return wellFormedUtf8(text);
  }
  for (icalproperty* error = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); error;
       error = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    const char* message = icalproperty_get_xlicerror(error);
    if (message && std::string_view(message).starts_with(emptyMessage)) return std::string();
  }
  return std::nullopt;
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

/// A duration's length in seconds, past the int that libical's own conversion returns.
double secondsOf(const icaldurationtype& duration) {
  const double hours = (double(duration.weeks) * 7 + duration.days) * 24 + duration.hours;
  const double seconds = hours * 3600 + double(duration.minutes) * 60 + duration.seconds;
  return duration.is_neg ? -seconds : seconds;
}

std::vector<Alarm> alarmsOf(icalcomponent* event, Instant start, Instant end, ZoneResolver& zones) {
  std::vector<Alarm> alarms;
  for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT); alarm;
       alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger) continue;
    icaltriggertype when = icalproperty_get_trigger(trigger);
    if (!icaltime_is_null_time(when.time)) {
      if (std::optional<Instant> at = zones.instantOf(trigger, when.time))
        alarms.push_back({static_cast<double>(floor<seconds>(*at - start).count())});
      continue;
    }
    double offset = secondsOf(when.duration);
    icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
    if (related && icalparameter_get_related(related) == ICAL_RELATED_END)
      offset += static_cast<double>(floor<seconds>(end - start).count());
    alarms.push_back({offset});
  }
  return alarms;
}

std::vector<RecurrenceRule> rulesOf(icalcomponent* event, const Timing& timing) {
  std::vector<RecurrenceRule> rules;
  for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
       property; property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY))
    if (std::optional<RecurrenceRule> rule = modelRule(icalproperty_get_rrule(property), *timing.clock))
      rules.push_back(std::move(*rule));
  return rules;
}

/// The fields of one VEVENT at its own times; `rules` are the series'.
Event eventOf(icalcomponent* component, const Timing& timing, std::vector<RecurrenceRule> rules,
              const Event& prototype, ZoneResolver& zones) {
  Event event;
  event.eventIdentifier = prototype.eventIdentifier;
  event.calendar = prototype.calendar;
  event.title = textOf(component, ICAL_SUMMARY_PROPERTY, "No value for SUMMARY property");
  event.location = textOf(component, ICAL_LOCATION_PROPERTY, "No value for LOCATION property");
  event.notes = textOf(component, ICAL_DESCRIPTION_PROPERTY, "No value for DESCRIPTION property");
  event.startDate = timing.startInstant();
  event.endDate = timing.endFor(timing.start);
  event.allDay = timing.allDay;
  if (!timing.allDay) event.timeZone = timing.clock->zoneName();
  event.alarms = alarmsOf(component, event.startDate, event.endDate, zones);
  event.recurrenceRules = std::move(rules);
  return event;
}

/// Whether `count` occurrences of `series` stay within what one file may add to a read: each
/// carries the series' texts, and a long text repeated daily would fill gigabytes.
bool fitsInARead(std::size_t count, const Event& series) {
  std::size_t text = series.title.value_or("").size() + series.location.value_or("").size() +
                     series.notes.value_or("").size() + 1;
  return count <= IcalLimits::maxOccurrences && count * text <= IcalLimits::maxOccurrenceText;
}

bool isOverride(icalcomponent* event) {
  return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

bool isCancelled(icalcomponent* component) {
  return icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY) &&
         icalcomponent_get_status(component) == ICAL_STATUS_CANCELLED;
}

/// `text` as libical can hold it: libical keeps text as C strings, so a NUL would end it there,
/// and it drops a carriage return, which would join the lines it separates. The NUL alone is
/// left out; a carriage return not followed by a line feed becomes one.
std::string storableText(const std::string& text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') continue;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      kept += '\n';
      continue;
    }
    kept += text[i];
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
    icalcomponent_add_property(component, icalproperty_new_dtstart(icalTime(LocalTime{first}, true)));
    icalcomponent_add_property(component, icalproperty_new_dtend(icalTime(LocalTime{last}, true)));
    return;
  }
  std::optional<std::string> zone = boundZone(event);
  const date::time_zone& wallZone = zone && zone != "UTC" ? *findZone(*zone) : systemZone;
  LocalTime startWall = toLocal(wallZone, Instant{start});
  LocalTime endWall = toLocal(wallZone, Instant{end});
  auto readsBack = [&](LocalTime wall) { return zoneInfo(wallZone, wall).result == date::local_info::unique; };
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
  UntilForm form = event.allDay ? UntilForm::date : boundZone(event) ? UntilForm::utc : UntilForm::floating;
  WallClock clock = WallClock::floating(systemZone);
  if (std::optional<icalrecurrencetype> rule = icalRule(event.recurrenceRules.front(), form, clock))
    icalcomponent_add_property(component, icalproperty_new_rrule(*rule));
}

/// Removes what libical leaves for the lines it could not read, so it never reaches the file.
void removeParseErrors(icalcomponent* component) {
  removeProperties(component, ICAL_XLICERROR_PROPERTY);
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
       child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
    removeParseErrors(child);
}

void collectZoneReferences(icalcomponent* component, std::set<std::string>& tzids) {
  if (icalcomponent_isa(component) == ICAL_VTIMEZONE_COMPONENT) return;
  for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
       property; property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY))
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
      if (const char* name = icalparameter_get_tzid(tzid)) tzids.insert(name);
  for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
       child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
    collectZoneReferences(child, tzids);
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
    if (!name || !referenced.contains(name) || (written && *written == name)) removeComponent(root, child);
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

/// libical can be built to abort on errors; a broken file must never end the run.
void keepLibicalErrorsQuiet() {
  static const bool quiet = (icalerror_set_errors_are_fatal(0), true);
  (void)quiet;
}

bool startsInZone(icalcomponent* event) {
  icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  return dtstart && icalproperty_get_first_parameter(dtstart, ICAL_TZID_PARAMETER);
}

}  // namespace

std::optional<std::string> unwritableReason(const Event& event, const date::time_zone& systemZone) {
  std::optional<std::string> zone = boundZone(event);
  const date::time_zone& wallZone = zone ? *findZone(*zone) : systemZone;
  auto writable = [&](Instant instant) {
    for (LocalTime time : {LocalTime{floor<seconds>(instant).time_since_epoch()}, toLocal(wallZone, instant)}) {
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

EventFile::EventFile(icalcomponent* root, const date::time_zone& systemZone)
    : root_(root), system_(&systemZone), zones_(std::make_unique<ZoneResolver>(root, systemZone)) {
  findEvents();
}

EventFile::EventFile(EventFile&& other) noexcept
    : root_(std::exchange(other.root_, nullptr)),
      master_(other.master_),
      overrides_(std::move(other.overrides_)),
      system_(other.system_),
      zones_(std::move(other.zones_)),
      created_(other.created_) {}

EventFile& EventFile::operator=(EventFile&& other) noexcept {
  if (this != &other) {
    if (root_) icalcomponent_free(root_);
    root_ = std::exchange(other.root_, nullptr);
    master_ = other.master_;
    overrides_ = std::move(other.overrides_);
    system_ = other.system_;
    zones_ = std::move(other.zones_);
    created_ = other.created_;
  }
  return *this;
}

EventFile::~EventFile() {
  zones_.reset();
  if (root_) icalcomponent_free(root_);
}

std::optional<EventFile> EventFile::parse(const std::string& text, const date::time_zone& systemZone) {
  keepLibicalErrorsQuiet();
  // Past the budgets, and nested too deep for libical's recursion, a file is not handed over.
  icalcomponent* root = parseWithinLimits(text);
  if (!root) return std::nullopt;
  if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
    icalcomponent_free(root);
    return std::nullopt;
  }
  keepTextBlanks(root, text);
  EventFile file(root, systemZone);
  if (!file.master_ || !timingOf(file.master_, *file.zones_, nullptr) || file.zones_->budget().exhausted())
    return std::nullopt;
  return file;
}

EventFile EventFile::create(const std::string& uid, const date::time_zone& systemZone) {
  keepLibicalErrorsQuiet();
  icalcomponent* root = icalcomponent_new_vcalendar();
  icalcomponent_add_property(root, icalproperty_new_version("2.0"));
  icalcomponent_add_property(root, icalproperty_new_prodid(productIdentifier));
  icalcomponent* event = icalcomponent_new_vevent();
  icalcomponent_add_property(event, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_component(root, event);
  EventFile file(root, systemZone);
  file.created_ = true;
  return file;
}

void EventFile::findEvents() {
  master_ = nullptr;
  overrides_.clear();
  std::vector<icalcomponent*> events;
  eachComponent(root_, ICAL_VEVENT_COMPONENT, [&](icalcomponent* event) { events.push_back(event); });
  auto master = std::find_if_not(events.begin(), events.end(), isOverride);
  if (master == events.end()) master = events.begin();  // overrides only: the first stands alone
  if (master == events.end()) return;
  master_ = *master;
  const char* uid = icalcomponent_get_uid(master_);
  for (icalcomponent* event : events) {
    if (event == master_ || !isOverride(event)) continue;
    const char* other = icalcomponent_get_uid(event);
    if ((!uid && !other) || (uid && other && std::string_view(uid) == other)) overrides_.push_back(event);
  }
}

bool EventFile::repeats() const {
  return master_ && (icalcomponent_get_first_property(master_, ICAL_RRULE_PROPERTY) ||
                     icalcomponent_get_first_property(master_, ICAL_RDATE_PROPERTY));
}

Event EventFile::event(const Event& prototype) const {
  std::optional<Timing> timing = timingOf(master_, *zones_, nullptr);
  if (!timing) return prototype;
  return eventOf(master_, *timing, rulesOf(master_, *timing), prototype, *zones_);
}

void EventFile::occurrences(Instant windowStart, Instant windowEnd, const Event& prototype,
                            std::vector<Event>& out) const {
  std::optional<Timing> timing = timingOf(master_, *zones_, nullptr);
  if (!timing) return;
  auto overlaps = [&](Instant start, Instant end) {
    // An occurrence that starts where no record can say is left out, like an unreadable one.
    if (start < firstInstant || start > lastInstant) return false;
    return start < windowEnd && (end > windowStart || start >= windowStart);
  };
  auto inTimeOrder = [&out](std::size_t first) {
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
  };
  if (isOverride(master_) && !repeats()) {
    // Overridden occurrences without their series, as a calendar server keeps the occurrences
    // someone was invited to: each is an occurrence of its own. (When the first repeats, it
    // stands in for the series, as some programs write a series from an occurrence on.)
    const std::size_t first = out.size();
    std::vector<icalcomponent*> all{master_};
    all.insert(all.end(), overrides_.begin(), overrides_.end());
    for (icalcomponent* component : all) {
      std::optional<Timing> own = timingOf(component, *zones_, nullptr);
      if (!own || isCancelled(component)) continue;
      if (overlaps(own->startInstant(), own->endFor(own->start)))
        out.push_back(eventOf(component, *own, {}, prototype, *zones_));
    }
    inTimeOrder(first);
    return;
  }
  if (!repeats()) {
    if (overlaps(timing->startInstant(), timing->endFor(timing->start)))
      out.push_back(eventOf(master_, *timing, {}, prototype, *zones_));
    return;
  }

  const std::size_t first = out.size();
  // A file past its budget gives nothing, as one that cannot be parsed: a part of a series
  // would be a wrong answer.
  WorkBudget& budget = zones_->budget();
  budget = WorkBudget();
  std::vector<RecurrenceRule> rules = rulesOf(master_, *timing);
  const Event series = eventOf(master_, *timing, rules, prototype, *zones_);

  // Occurrences that are excluded, or replaced by a VEVENT of their own, by their start.
  std::set<Instant> replaced;
  // Whole days excluded or replaced: DATE exclusions of a timed series, and the overridden days
  // of an all-day series.
  std::set<date::local_days> replacedDays;
  eachProperty(master_, ICAL_EXDATE_PROPERTY, [&](icalproperty* property) {
    if (!budget.spend()) return;
    icaltimetype value = icalproperty_get_exdate(property);
    if (value.is_date && !timing->allDay) {
      if (std::optional<LocalTime> day = localTime(value)) replacedDays.insert(floor<date::days>(*day));
    } else if (std::optional<Instant> at = zones_->instantOf(property, value)) {
      replaced.insert(*at);
    }
  });
  for (icalcomponent* component : overrides_) {
    if (!budget.spend()) break;
    icalproperty* id = icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY);
    icaltimetype idValue = icalproperty_get_recurrenceid(id);
    LocalTime originalStart;
    if (timing->allDay) {
      // An all-day series is overridden by days. Some programs name the day with a date-time,
      // its midnight in some zone: the day as written is the one replaced, wherever we are.
      std::optional<LocalTime> written = localTime(idValue);
      if (!written) continue;
      originalStart = LocalTime{floor<date::days>(*written)};
      replacedDays.insert(floor<date::days>(originalStart));
    } else {
      std::optional<Instant> original = zones_->instantOf(id, idValue);
      if (!original) continue;
      replaced.insert(*original);
      originalStart = idValue.is_date ? *localTime(idValue) : timing->clock->local(*original);
    }
    if (isCancelled(component)) continue;
    std::optional<Timing> own = timingOf(component, *zones_, &*timing);
    if (!own) {  // no start of its own: it keeps the original one
      own = *timing;
      own->start = originalStart;
    }
    if (overlaps(own->startInstant(), own->endFor(own->start)))
      out.push_back(eventOf(component, *own, rules, prototype, *zones_));
  }
  const std::size_t overridden = out.size() - first;

  // The starts of the series: its first, the rules' and the extra dates. Rules jump to the
  // earliest start whose occurrence can still reach into the window; an occurrence of unbounded
  // length reaches it from the series' first start.
  std::vector<LocalTime> starts{timing->start};
  LocalTime from = timing->isUnbounded()
                       ? timing->start
                       : timing->clock->local(windowStart - timing->elapsed) - timing->days - date::days{2};
  RuleSeries ruleSeries{timing->start, timing->allDay, timing->clock};
  eachProperty(master_, ICAL_RRULE_PROPERTY, [&](icalproperty* property) {
    expandRule(icalproperty_get_rrule(property), ruleSeries, from, windowEnd, starts, budget);
  });
  // An extra date given as a period lasts as long as its period, not as the series.
  std::map<LocalTime, Instant> periodEnds;
  eachProperty(master_, ICAL_RDATE_PROPERTY, [&](icalproperty* property) {
    if (!budget.spend()) return;
    icaldatetimeperiodtype value = icalproperty_get_rdate(property);
    const bool isPeriod = icaltime_is_null_time(value.time);
    icaltimetype time = isPeriod ? value.period.start : value.time;
    std::optional<LocalTime> start;
    if (time.is_date && timing->allDay) {
      start = localTime(time);
    } else if (std::optional<Instant> at = zones_->instantOf(property, time)) {
      start = timing->clock->local(*at);
    }
    if (!start) return;
    starts.push_back(*start);
    if (!isPeriod || *start == timing->start) return;  // the first start keeps the series' length
    if (!icaltime_is_null_time(value.period.end)) {
      if (std::optional<Instant> end = zones_->instantOf(property, value.period.end))
        periodEnds[*start] = *end;
    } else {
      Timing period = *timing;
      period.days = date::days{0};
      period.elapsed = seconds{0};
      period.setLength(value.period.duration);
      periodEnds[*start] = period.endFor(*start);
    }
  });
  if (budget.exhausted()) {
    out.resize(first);
    return;
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  for (LocalTime start : starts) {
    Instant startInstant = timing->clock->instant(start);
    if (replaced.contains(startInstant) || replacedDays.contains(floor<date::days>(start))) continue;
    auto period = periodEnds.find(start);
    Instant endInstant = period == periodEnds.end() ? timing->endFor(start)
                                                    : boundedEnd(startInstant, period->second);
    if (!overlaps(startInstant, endInstant)) continue;
    if (!fitsInARead(out.size() - first + 1, series)) {
      out.resize(first);
      return;
    }
    Event occurrence = series;
    occurrence.startDate = startInstant;
    occurrence.endDate = endInstant;
    out.push_back(std::move(occurrence));
  }
  if (budget.exhausted()) {  // by its zone's clock changes
    out.resize(first);
    return;
  }
  // The series' own occurrences are in order already; the overriding ones join them.
  if (overridden > 0) inTimeOrder(first);
}

void EventFile::write(const Event& event, Instant now) {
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
  zones_ = std::make_unique<ZoneResolver>(root_, *system_);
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
  stamp(master_, now, created_);
  created_ = false;

  std::optional<std::string> zone = boundZone(event);
  if (zone == "UTC" || !startsInZone(master_)) zone.reset();
  int fromYear = static_cast<int>(date::year_month_day{
      floor<date::days>(toLocal(*findZone(zone.value_or("UTC")), event.startDate))}.year());
  updateZones(root_, zone, fromYear);
  zones_ = std::make_unique<ZoneResolver>(root_, *system_);
  findEvents();
}

std::string EventFile::text() const {
  char* text = icalcomponent_as_ical_string_r(root_);
  std::string copy = text ? text : "";
  free(text);
  return copy;
}

}  // namespace tavori::linux_platform
