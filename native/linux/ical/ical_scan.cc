#include "native/linux/ical/ical_scan.h"

#include "common/ascii.h"
#include "native/linux/ical/content_line.h"
#include "native/linux/ical/ical_content_lines.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/ical_zone.h"

#include <cstring>
#include <optional>
#include <string>

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

enum class Tag { none, begin, end, unusual };

/// Whether a content line opens or closes a component, as libical reads it: a BEGIN or END in
/// any letter case, whatever component it names. Only the plain form "BEGIN:<name>" is read
/// here; anything else that libical might take for one (parameters, no name) is unusual.
Tag tagOf(std::string_view line, std::string_view& component) {
  bool begin = startsWithIgnoringAsciiCase(line, "BEGIN");
  if (!begin && !startsWithIgnoringAsciiCase(line, "END")) return Tag::none;
  std::size_t length = begin ? 5 : 3;
  if (line.size() <= length + 1 || line[length] != ':') return Tag::unusual;
  component = line.substr(length + 1);
  return begin ? Tag::begin : Tag::end;
}

/// libical takes a component name for VEVENT when it starts with one ("VEVENTx" is a VEVENT).
bool namesAnEvent(std::string_view component) {
  return startsWithIgnoringAsciiCase(component, "VEVENT");
}

/// The property name of a content line and its value (after the first colon outside quotes).
bool split(std::string_view line, std::string_view& name, std::string_view& value) {
  NameAndValue parts = splitContentLine(line);
  if (!parts.value) return false;
  name = parts.name;
  value = *parts.value;
  return true;
}

/// A DATE or DATE-TIME value as written, its zone (if any) left aside.
struct WrittenTime {
  sys_seconds time;
  bool isDate = false;
};

std::optional<WrittenTime> wallTime(std::string_view value) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!readDigits(value, 0, 4, year) || !readDigits(value, 4, 2, month) ||
      !readDigits(value, 6, 2, day))
    return std::nullopt;
  bool isDate = value.size() == 8;
  if (!isDate) {
    bool utc = value.size() == 16 && value[15] == 'Z';
    if ((value.size() != 15 && !utc) || value[8] != 'T' || !readDigits(value, 9, 2, hour) ||
        !readDigits(value, 11, 2, minute) || !readDigits(value, 13, 2, second))
      return std::nullopt;
  }
  date::year_month_day ymd{date::year{year}, date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return WrittenTime{date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second}, isDate};
}

}  // namespace

bool mayOverlap(std::string_view text, Instant start, Instant end) {
  // libical reads text as a C string; where a NUL cuts it short, leave the decision to it.
  std::size_t nul = text.find('\0');
  // Past its size budget a file is never parsed: no need to copy or read it any further.
  if (std::min(nul, text.size()) > IcalLimits::maxBytes) return false;
  if (nul != std::string_view::npos) return true;
  IcalContentLines lines(text);
  std::string_view line, name, value, component;
  int events = 0, depth = 0;  // components open: the VCALENDAR is 1, its VEVENT 2
  bool inEvent = false;
  std::optional<WrittenTime> first, last;
  while (lines.next(line)) {
    // Every name that matters here starts with one of these letters; most lines do not.
    if (line.empty() || !std::strchr("BbEeDdRr", line.front())) continue;
    switch (tagOf(line, component)) {
      case Tag::unusual: return true;
      case Tag::begin:
        ++depth;
        if (namesAnEvent(component)) {
          // Only the plain VEVENT of the calendar itself is read here.
          if (!equalsIgnoringAsciiCase(component, "VEVENT") || depth != 2 || inEvent) return true;
          inEvent = true;
          ++events;
        }
        continue;
      case Tag::end:
        if (depth == 0) return true;
        if (depth-- == 2) inEvent = false;
        continue;
      case Tag::none: break;
    }
    if (!inEvent || depth != 2 || !split(line, name, value)) continue;
    for (std::string_view repeating : {"RRULE", "RDATE", "RECURRENCE-ID", "EXRULE", "DURATION"})
      if (startsWithIgnoringAsciiCase(name, repeating)) return true;
    if (equalsIgnoringAsciiCase(name, "DTSTART")) {
      if (first || !(first = wallTime(value))) return true;
    } else if (equalsIgnoringAsciiCase(name, "DTEND")) {
      if (last || !(last = wallTime(value))) return true;
    } else if (startsWithIgnoringAsciiCase(name, "DTSTART") ||
               startsWithIgnoringAsciiCase(name, "DTEND")) {
      return true;
    }
  }
  if (lines.ambiguous() || events != 1 || !first) return true;
  sys_seconds from = first->time;
  sys_seconds to = last ? std::max(last->time, from) : from + date::days{first->isDate ? 1 : 0};
  constexpr date::days margin{2};
  return to + margin >= start && from - margin < end;
}

std::string withoutDatabaseZones(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string(text);
  std::string kept;
  IcalContentLines lines(text);
  std::string_view line, name, value, component;
  std::size_t copied = 0, blockStart = 0;
  int depth = 0;
  // A VTIMEZONE of the calendar itself being read, and whether it can go: only one whose TZID
  // names a database zone and that ends as it began, so that what is left is exactly the rest
  // of what libical would read.
  bool inZone = false, known = false;
  while (lines.next(line)) {
    Tag tag = tagOf(line, component);
    // A line libical might take for a BEGIN or an END, or not, leaves the nesting unknown.
    if (tag == Tag::unusual) return std::string(text);
    if (tag == Tag::begin) {
      if (++depth == 2 && equalsIgnoringAsciiCase(component, "VTIMEZONE")) {
        inZone = true;
        known = false;
        blockStart = lines.lineStart();
      }
    } else if (tag == Tag::end) {
      if (depth == 0) return std::string(text);
      if (depth-- == 2 && inZone) {
        inZone = false;
        if (known && equalsIgnoringAsciiCase(component, "VTIMEZONE")) {
          kept.append(text.substr(copied, blockStart - copied));
          copied = lines.offset();
        }
      }
    } else if (inZone && depth == 2 && split(line, name, value) &&
               equalsIgnoringAsciiCase(name, "TZID")) {
      known = databaseZoneName(value).has_value();
    }
  }
  if (lines.ambiguous()) return std::string(text);
  kept.append(text.substr(copied));
  return kept;
}

}  // namespace tavori::linux_platform
