#include "native/linux/ical/ical_series.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <libical/ical.h>

#include "common/ascii.h"
#include "native/linux/ical/ical_content_lines.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_limits.h"

namespace tavori::linux_platform {

namespace {

using Component = std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)>;

/// A component of the calendar, where its lines are in the text and what libical read of it.
struct Block {
  icalcomponent_kind kind = ICAL_NO_COMPONENT;  // VEVENT, VTIMEZONE, or another (NO_COMPONENT)
  std::size_t begin = 0, end = 0;               // from its BEGIN line to past its END line
  std::string key;                              // a VEVENT's series
  std::set<std::string> tzids;                  // the TZIDs a VEVENT names, or a VTIMEZONE's own
};

struct Calendar {
  std::string_view text;
  std::size_t firstComponent = std::string_view::npos;
  std::vector<Block> blocks;
  /// The TZIDs named by what is neither a VEVENT nor a VTIMEZONE: the calendar's own properties
  /// and its other components. They are never removed, so neither is what they name.
  std::set<std::string> otherReferences;
  bool marked = false;  // holds seriesIdentifiersMarker
};

std::string_view trimmedName(std::string_view name) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t first = name.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(blanks) + 1 - first);
}

Component parsed(std::string_view text) {
  return Component(parseWithinLimits(text), icalcomponent_free);
}

std::string serialized(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  std::string copy = text ? text : "";
  icalmemory_free_buffer(text);
  return copy;
}

/// Reads one block alone, in a calendar of its own: the component it holds, described in
/// `block`, and its whole text as libical writes it back; nullopt unless it is exactly one
/// component of the block's kind.
std::optional<std::string> readAlone(std::string_view text, Block& block) {
  std::string alone = "BEGIN:VCALENDAR\r\n";
  alone += text.substr(block.begin, block.end - block.begin);
  if (!alone.ends_with('\n')) alone += "\r\n";
  alone += "END:VCALENDAR\r\n";
  Component root = parsed(alone);
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT ||
      icalcomponent_count_components(root.get(), ICAL_ANY_COMPONENT) != 1 ||
      icalcomponent_get_first_property(root.get(), ICAL_ANY_PROPERTY))
    return std::nullopt;
  icalcomponent* child = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
  if (icalcomponent_isa(child) != block.kind) return std::nullopt;
  if (block.kind == ICAL_VEVENT_COMPONENT) {
    block.key = seriesKeyOf(child);
    collectZoneReferences(child, block.tzids);
  } else if (icalproperty* tzid = icalcomponent_get_first_property(child, ICAL_TZID_PROPERTY)) {
    if (const char* name = icalproperty_get_tzid(tzid)) block.tzids.insert(name);
  }
  return serialized(child);
}

/// The components of the one VCALENDAR in `text`, each VEVENT and VTIMEZONE paired with its
/// component in libical's reading of the whole. Only plainly written calendars qualify: a line
/// libical might cut or name otherwise, a second calendar, or a block that does not read alone
/// as one of the whole's components, and the text is left alone.
std::optional<Calendar> calendarOf(std::string_view text) {
  Calendar calendar;
  calendar.text = text;
  IcalContentLines lines(text);
  std::string_view line;
  int depth = 0, calendars = 0;
  std::optional<Block> open;
  while (lines.next(line)) {
    bool begin = startsWithIgnoringAsciiCase(line, "BEGIN");
    if (!begin && !startsWithIgnoringAsciiCase(line, "END")) continue;
    std::size_t length = begin ? 5 : 3;
    if (line.size() > length && (line[length] == ';' || isBlank(line[length]))) return std::nullopt;
    if (line.size() <= length || line[length] != ':') continue;  // BEGINS:…, a property
    std::string_view name = trimmedName(line.substr(length + 1));
    if (begin) {
      ++depth;
      if (depth == 1 && (++calendars > 1 || !equalsIgnoringAsciiCase(name, "VCALENDAR")))
        return std::nullopt;
      if (depth != 2) continue;
      if (calendar.firstComponent == std::string_view::npos)
        calendar.firstComponent = lines.lineStart();
      icalcomponent_kind kind = ICAL_NO_COMPONENT;
      if (equalsIgnoringAsciiCase(name, "VEVENT")) kind = ICAL_VEVENT_COMPONENT;
      else if (equalsIgnoringAsciiCase(name, "VTIMEZONE")) kind = ICAL_VTIMEZONE_COMPONENT;
      else if (startsWithIgnoringAsciiCase(name, "VEVENT") ||
               startsWithIgnoringAsciiCase(name, "VTIMEZONE"))
        return std::nullopt;  // libical's reading of such names is its own
      open = Block{};
      open->kind = kind;
      open->begin = lines.lineStart();
    } else {
      if (depth == 0) return std::nullopt;
      if (depth == 2 && open) {
        open->end = lines.offset();
        calendar.blocks.push_back(std::move(*open));
        open.reset();
      }
      --depth;
    }
  }
  if (lines.ambiguous() || depth != 0 || calendars != 1) return std::nullopt;

  Component root = parsed(text);
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) return std::nullopt;
  // Each VEVENT and VTIMEZONE as libical writes it back: the whole's and the blocks' alone must
  // be the same texts, as many times each, whatever their order.
  std::map<std::string, int> unpaired;
  for (icalcomponent* child = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(child);
    if (kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VTIMEZONE_COMPONENT)
      ++unpaired[serialized(child)];
    else collectZoneReferences(child, calendar.otherReferences);
  }
  for (icalproperty* property = icalcomponent_get_first_property(root.get(), ICAL_ANY_PROPERTY);
       property; property = icalcomponent_get_next_property(root.get(), ICAL_ANY_PROPERTY)) {
    if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
      if (const char* name = icalparameter_get_tzid(tzid)) calendar.otherReferences.insert(name);
    if (icalproperty_isa(property) == ICAL_X_PROPERTY && icalproperty_get_x_name(property) &&
        equalsIgnoringAsciiCase(icalproperty_get_x_name(property), seriesIdentifiersMarker))
      calendar.marked = true;
  }
  for (Block& block : calendar.blocks) {
    if (block.kind == ICAL_NO_COMPONENT) continue;
    std::optional<std::string> alone = readAlone(text, block);
    if (!alone) return std::nullopt;
    auto found = unpaired.find(*alone);
    if (found == unpaired.end()) return std::nullopt;
    if (--found->second == 0) unpaired.erase(found);
  }
  if (!unpaired.empty()) return std::nullopt;
  return calendar;
}

std::string_view textOf(const Calendar& calendar, const Block& block) {
  return calendar.text.substr(block.begin, block.end - block.begin);
}

/// The line end of `text`: that of its first line.
std::string_view lineEndOf(std::string_view text) {
  std::size_t end = text.find('\n');
  return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

/// `text` (libical's, lines ended by CRLF) with the line ends `lineEnd`.
std::string withLineEnds(std::string text, std::string_view lineEnd) {
  if (lineEnd == "\r\n") return text;
  std::erase(text, '\r');
  return text;
}

std::set<std::string> keysOf(const Calendar& calendar) {
  std::set<std::string> keys;
  for (const Block& block : calendar.blocks)
    if (block.kind == ICAL_VEVENT_COMPONENT) keys.insert(block.key);
  return keys;
}

}  // namespace

std::optional<std::string> seriesAlone(const std::string& text, const std::string& key) {
  std::optional<Calendar> calendar = calendarOf(text);
  if (!calendar || calendar->firstComponent == std::string_view::npos) return std::nullopt;
  std::string alone(text.substr(0, calendar->firstComponent));
  for (const Block& block : calendar->blocks) {
    if (block.kind == ICAL_VTIMEZONE_COMPONENT ||
        (block.kind == ICAL_VEVENT_COMPONENT && block.key == key)) {
      alone += textOf(*calendar, block);
      if (!alone.ends_with('\n')) alone += "\r\n";
    }
  }
  alone += "END:VCALENDAR\r\n";
  return alone;
}

std::optional<SplicedCalendar> replaceSeries(const std::string& text, const std::string& key,
                                             const std::string* written) {
  std::optional<Calendar> calendar = calendarOf(text);
  if (!calendar) return std::nullopt;
  std::optional<Calendar> replacement;
  if (written) {
    replacement = calendarOf(*written);
    if (!replacement) return std::nullopt;
  }
  const std::string_view lineEnd = lineEndOf(text);

  // What names a zone once the series is replaced: everything but the series' old VEVENTs. Of
  // the zones the series named, those nothing else names go with it; other VTIMEZONEs are not
  // the series' to remove, used or not.
  std::set<std::string> referenced = calendar->otherReferences, present, former;
  for (const Block& block : calendar->blocks) {
    if (block.kind == ICAL_VEVENT_COMPONENT)
      (block.key == key ? former : referenced).insert(block.tzids.begin(), block.tzids.end());
    if (block.kind == ICAL_VTIMEZONE_COMPONENT)
      present.insert(block.tzids.begin(), block.tzids.end());
  }
  std::string inserted;
  if (replacement) {
    std::string zones, events;
    for (const Block& block : replacement->blocks) {
      if (block.kind == ICAL_VEVENT_COMPONENT) {
        referenced.insert(block.tzids.begin(), block.tzids.end());
        events += textOf(*replacement, block);
      }
    }
    for (const Block& block : replacement->blocks) {
      if (block.kind != ICAL_VTIMEZONE_COMPONENT || block.tzids.empty()) continue;
      const std::string& tzid = *block.tzids.begin();
      if (referenced.contains(tzid) && !present.contains(tzid)) {
        zones += textOf(*replacement, block);
        present.insert(tzid);
      }
    }
    inserted = withLineEnds(zones + events, lineEnd);
  }

  auto kept = [&](const Block& block) {
    if (block.kind == ICAL_VEVENT_COMPONENT) return block.key != key;
    if (block.kind != ICAL_VTIMEZONE_COMPONENT || block.tzids.empty()) return true;
    const std::string& tzid = *block.tzids.begin();
    return !former.contains(tzid) || referenced.contains(tzid);
  };

  SplicedCalendar result;
  std::string& spliced = result.text;
  std::size_t copied = 0;
  bool placed = false;
  // A series that was one of several and is now the only one stays named as it was read.
  std::set<std::string> keys = keysOf(*calendar);
  if (!written && !calendar->marked && keys.size() > 1 && keys.size() - keys.contains(key) == 1 &&
      calendar->firstComponent != std::string_view::npos) {
    spliced.append(text, 0, calendar->firstComponent);
    spliced += seriesIdentifiersMarker;
    spliced += ":TRUE";
    spliced += lineEnd;
    copied = calendar->firstComponent;
  }
  bool onlyWrapper = !replacement || inserted.empty();
  for (const Block& block : calendar->blocks) {
    if (kept(block)) {
      if (block.kind != ICAL_VTIMEZONE_COMPONENT ||
          std::any_of(block.tzids.begin(), block.tzids.end(),
                      [&](const std::string& tzid) { return referenced.contains(tzid); }))
        onlyWrapper = false;
      continue;
    }
    spliced.append(text, copied, block.begin - copied);
    if (block.kind == ICAL_VEVENT_COMPONENT && !placed) {
      spliced += inserted;
      placed = true;
    }
    copied = block.end;
  }
  spliced.append(text, copied, std::string::npos);
  result.empty = onlyWrapper;
  return result;
}

}  // namespace tavori::linux_platform
