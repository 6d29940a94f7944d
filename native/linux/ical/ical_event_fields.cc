/*
 * Turns one VEVENT into the store's model in two stages. timingOf settles the start, the clock
 * that reads it and the length; rulesOf and eventOf then take that Timing, so it has to be built
 * first and its clock must still exist when they run. Texts, alarms and rules are read separately,
 * and an alarm or rule that cannot be expressed in the model is left out without failing the
 * event. The component is only read here, never changed.
 */
#include "native/linux/ical/ical_event_fields.h"

#include <string_view>

#include "common/encoding.h"
#include "native/linux/ical/ical_recurrence.h"

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

/// The text of a property. libical drops a property whose value is empty and leaves an
/// X-LIC-ERROR in its place; that error is what tells an empty title from an absent one.
std::optional<std::string> textOf(icalcomponent* event, icalproperty_kind kind,
                                  std::string_view emptyMessage) {
  // A property that yields no text does not end the search: control falls through to the error
  // scan below.
  if (icalproperty* property = icalcomponent_get_first_property(event, kind)) {
    icalvalue* value = icalproperty_get_value(property);
    if (const char* text = value ? icalvalue_get_text(value) : nullptr) return wellFormedUtf8(text);
  }
  for (icalproperty* error = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY);
       error; error = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    const char* message = icalproperty_get_xlicerror(error);
    // Only the start of the message is compared, so whatever libical appends after it does not
    // matter. A match means present but empty, hence an empty string and not nullopt.
    if (message && std::string_view(message).starts_with(emptyMessage)) return std::string();
  }
  return std::nullopt;
}

/// A duration's length in seconds, past the int that libical's own conversion returns.
double secondsOf(const icaldurationtype& duration) {
  // Converting to double before multiplying keeps huge counts from wrapping in integer arithmetic.
  // One week, two days and three hours give (7 + 2) * 24 + 3 = 219 hours.
  const double hours = (double(duration.weeks) * 7 + duration.days) * 24 + duration.hours;
  const double seconds = hours * 3600 + double(duration.minutes) * 60 + duration.seconds;
  return duration.is_neg ? -seconds : seconds;
}

std::vector<Alarm> alarmsOf(icalcomponent* event, Instant start, Instant end, ZoneResolver& zones) {
  std::vector<Alarm> alarms;
  for (icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
       alarm; alarm = icalcomponent_get_next_component(event, ICAL_VALARM_COMPONENT)) {
    icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
    if (!trigger) continue;
    icaltriggertype when = icalproperty_get_trigger(trigger);
    // An absolute trigger becomes an offset from the start: 08:45 for a 09:00 event gives -900. If
    // its time cannot be resolved, the alarm is skipped.
    if (!icaltime_is_null_time(when.time)) {
      if (std::optional<Instant> at = zones.instantOf(trigger, when.time))
        alarms.push_back({static_cast<double>(floor<seconds>(*at - start).count())});
      continue;
    }
    double offset = secondsOf(when.duration);
    icalparameter* related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
    // Offsets in the model count from the start, so one related to the end is shifted by the
    // event's length: five minutes before the end of a one-hour event is -300 + 3600 = 3300.
    if (related && icalparameter_get_related(related) == ICAL_RELATED_END)
      offset += static_cast<double>(floor<seconds>(end - start).count());
    alarms.push_back({offset});
  }
  return alarms;
}

}  // namespace

std::vector<RecurrenceRule> rulesOf(icalcomponent* event, const Timing& timing) {
  std::vector<RecurrenceRule> rules;
  for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
       property; property = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY))
    if (std::optional<RecurrenceRule> rule =
            modelRule(icalproperty_get_rrule(property), *timing.clock))
      rules.push_back(std::move(*rule));
  return rules;
}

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
  // All-day events keep timeZone unset; CalendarObject::write compares against nullopt for them.
  if (!timing.allDay) event.timeZone = timing.clock->zoneName();
  // Needs startDate and endDate already set, as alarm offsets are computed from both.
  event.alarms = alarmsOf(component, event.startDate, event.endDate, zones);
  event.recurrenceRules = std::move(rules);
  return event;
}

bool isOverride(icalcomponent* event) {
  return icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

bool isCancelled(icalcomponent* component) {
  return icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY) &&
         icalcomponent_get_status(component) == ICAL_STATUS_CANCELLED;
}

std::optional<Timing> timingOf(icalcomponent* event, ZoneResolver& zones, const Timing* series) {
  icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  if (!dtstart) return std::nullopt;
  icaltimetype startValue = icalproperty_get_dtstart(dtstart);
  std::optional<LocalTime> start = localTime(startValue);
  if (!start) return std::nullopt;

  Timing timing;
  timing.allDay = startValue.is_date;
  // Timing stores a pointer, not a copy, so the clock must outlive it. Clock and start are both
  // set before the end is read, because startInstant() uses them.
  timing.clock = timing.allDay ? &zones.floating() : &zones.clockOf(dtstart, startValue);
  timing.start = *start;

  // The first of DTEND, DURATION and the series' length that is present decides. A DTEND that
  // cannot be read still counts as present and leaves the length at zero.
  if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
    icaltimetype endValue = icalproperty_get_dtend(dtend);
    if (std::optional<LocalTime> end = localTime(endValue)) {
      if (timing.allDay) {
        // The end date is exclusive: the 10th to the 12th is two days.
        timing.days = floor<date::days>(*end) - floor<date::days>(*start);
      } else if (std::optional<Instant> endInstant = zones.instantOf(dtend, endValue)) {
        // Subtracting instants lets start and end lie in different zones and counts real time
        // across a clock change. An end before the start becomes zero.
        timing.elapsed = std::max(floor<seconds>(*endInstant - timing.startInstant()), seconds{0});
      }
    }
  } else if (icalproperty* duration =
                 icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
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

}  // namespace tavori::linux_platform
