#include "native/linux/ical/ical_text_blanks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "native/linux/ical/content_line.h"
#include "native/linux/ical/ical_content_lines.h"
#include "native/linux/ical/ical_event_fields.h"

namespace tavori::linux_platform {

namespace {

/// What libical trims from both ends of every value it reads.
constexpr std::string_view trimmed = " \t\n\v\f\r";

/// The properties whose text keeps the blanks at its ends.
constexpr icalproperty_kind blankKeepingKinds[] = {ICAL_SUMMARY_PROPERTY, ICAL_LOCATION_PROPERTY,
                                                   ICAL_DESCRIPTION_PROPERTY};

/// A text value of a VEVENT as written, blanks at its ends included.
struct WrittenText {
  icalproperty_kind kind;
  std::string value;
};

/// The texts of each VEVENT of the calendar in `text`, in order, of the kinds that keep blanks.
std::vector<std::vector<WrittenText>> writtenTexts(std::string_view text) {
  std::vector<std::vector<WrittenText>> events;
  IcalContentLines lines(text);
  std::string_view line;
  int depth = 0;
  bool inEvent = false;
  while (lines.next(line)) {
    auto [name, value] = splitContentLine(line);
    if (!value) continue;
    if (equalsIgnoringAsciiCase(name, "BEGIN")) {
      ++depth;
      std::string_view component = *value;
      component.remove_prefix(std::min(component.find_first_not_of(trimmed), component.size()));
      component = component.substr(0, component.find_last_not_of(trimmed) + 1);
      if (depth == 2 && equalsIgnoringAsciiCase(component, "VEVENT")) {
        events.emplace_back();
        inEvent = true;
      }
    } else if (equalsIgnoringAsciiCase(name, "END")) {
      if (depth == 2) inEvent = false;
      --depth;
    } else if (inEvent && depth == 2) {
      for (icalproperty_kind kind : blankKeepingKinds)
        if (equalsIgnoringAsciiCase(name, icalproperty_kind_to_string(kind)))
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

/// Whether a character libical trims from a value's ends (other than the line end) follows a
/// colon, starts a folded part or ends a line somewhere in `text`. A value may start on a folded
/// part: the writer of the file may have folded right after the colon.
bool hasBlankAtAnEnd(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  for (std::size_t i = 1; i + 1 < text.size(); ++i)
    if (blank(text[i]) && (text[i - 1] == ':' || text[i + 1] == '\r' || text[i + 1] == '\n' ||
                           (i >= 2 && text[i - 2] == '\n' && isBlank(text[i - 1]))))
      return true;
  return false;
}

}  // namespace

void keepTextBlanks(icalcomponent* root, std::string_view text) {
  if (!hasBlankAtAnEnd(text)) return;  // the common file costs one look
  std::vector<std::vector<WrittenText>> written = writtenTexts(text);
  std::vector<icalcomponent*> events;
  eachComponent(root, ICAL_VEVENT_COMPONENT,
                [&](icalcomponent* event) { events.push_back(event); });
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
        if (!value || icalvalue_isa(value) != ICAL_TEXT_VALUE || !icalvalue_get_text(value))
          continue;
        if (textValue(line.value.substr(first, last + 1 - first)) != icalvalue_get_text(value))
          continue;
        if (std::optional<std::string> whole = textValue(line.value))
          icalproperty_set_value(property, icalvalue_new_text(whole->c_str()));
      }
    }
  }
}

}  // namespace tavori::linux_platform
