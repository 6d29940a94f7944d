#include "native/linux/ical/ical_series.h"

#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <libical/ical.h>

#include "common/ascii.h"
#include "native/linux/ical/ical_content_lines.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/ical/ical_limits.h"

namespace tavori::linux_platform {

namespace {

/// A VEVENT or VTIMEZONE of the calendar, where its lines are in the text and what libical read
/// of it.
struct Block {
  icalcomponent_kind kind = ICAL_NO_COMPONENT;
  std::size_t begin = 0, end = 0;  // from its BEGIN line to past its END line
  std::string key;                 // a VEVENT's series
  std::set<std::string> tzids;     // the TZIDs a VEVENT refers to, or a VTIMEZONE's own
};

struct Calendar {
  std::string_view text;
  std::size_t firstComponent = std::string_view::npos;
  std::vector<Block> blocks;
};

std::string_view trimmedName(std::string_view name) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::size_t first = name.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return name.substr(first, name.find_last_not_of(blanks) + 1 - first);
}

/// The blocks of the one VCALENDAR in `text`, matched one by one with libical's reading of it.
/// Only plainly written calendars qualify: a line libical might cut or name otherwise, a second
/// calendar, or a count that differs from libical's, and the text is left alone.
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
        if (open->kind != ICAL_NO_COMPONENT) calendar.blocks.push_back(std::move(*open));
        open.reset();
      }
      --depth;
    }
  }
  if (lines.ambiguous() || depth != 0 || calendars != 1) return std::nullopt;

  std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root(
      parseWithinLimits(std::string(text)), icalcomponent_free);
  if (!root || icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) return std::nullopt;
  std::size_t next = 0;
  for (icalcomponent* child = icalcomponent_get_first_component(root.get(), ICAL_ANY_COMPONENT);
       child; child = icalcomponent_get_next_component(root.get(), ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(child);
    if (kind != ICAL_VEVENT_COMPONENT && kind != ICAL_VTIMEZONE_COMPONENT) continue;
    if (next == calendar.blocks.size() || calendar.blocks[next].kind != kind) return std::nullopt;
    Block& block = calendar.blocks[next++];
    if (kind == ICAL_VEVENT_COMPONENT) {
      block.key = seriesKeyOf(child);
      collectZoneReferences(child, block.tzids);
    } else if (icalproperty* tzid = icalcomponent_get_first_property(child, ICAL_TZID_PROPERTY)) {
      if (const char* name = icalproperty_get_tzid(tzid)) block.tzids.insert(name);
    }
  }
  if (next != calendar.blocks.size()) return std::nullopt;
  return calendar;
}

std::string_view textOf(const Calendar& calendar, const Block& block) {
  return calendar.text.substr(block.begin, block.end - block.begin);
}

}  // namespace

std::optional<std::string> seriesAlone(const std::string& text, const std::string& key) {
  std::optional<Calendar> calendar = calendarOf(text);
  if (!calendar || calendar->firstComponent == std::string_view::npos) return std::nullopt;
  std::string alone(text.substr(0, calendar->firstComponent));
  for (const Block& block : calendar->blocks)
    if (block.kind == ICAL_VTIMEZONE_COMPONENT || block.key == key)
      alone += textOf(*calendar, block);
  alone += "END:VCALENDAR\r\n";
  return alone;
}

std::optional<std::string> replaceSeries(const std::string& text, const std::string& key,
                                         const std::string* written) {
  std::optional<Calendar> calendar = calendarOf(text);
  if (!calendar) return std::nullopt;
  std::optional<Calendar> replacement;
  if (written) {
    replacement = calendarOf(*written);
    if (!replacement) return std::nullopt;
  }

  // The zones still referred to: by the other series, and by the series as written.
  // The zones the series referred to go with it unless something else still needs them; other
  // VTIMEZONEs are not the series' to remove.
  std::set<std::string> referenced, present, former;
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
    inserted = zones + events;
  }

  std::string result;
  std::size_t copied = 0;
  bool placed = false;
  for (const Block& block : calendar->blocks) {
    bool keep = block.kind == ICAL_VEVENT_COMPONENT
                    ? block.key != key
                    : block.tzids.empty() || !former.contains(*block.tzids.begin()) ||
                          referenced.contains(*block.tzids.begin());
    if (keep) continue;
    result.append(text, copied, block.begin - copied);
    if (block.kind == ICAL_VEVENT_COMPONENT && !placed) {
      result += inserted;
      placed = true;
    }
    copied = block.end;
  }
  result.append(text, copied, std::string::npos);
  return result;
}

}  // namespace tavori::linux_platform
