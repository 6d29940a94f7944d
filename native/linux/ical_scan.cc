/*
 * Answers two questions about calendar text by scanning its lines, without building libical
 * components. Both functions pull unfolded lines from a LineReader, cut them with split and
 * compare names without regard to case. The overlap test returns false only for a lone, plainly
 * timed event clearly outside the window, and true whenever it can't tell. The zone filter copies
 * the text in slices, leaving out the VTIMEZONE blocks whose TZID leads to a database zone.
 */
#include "native/linux/ical_scan.h"

#include "native/linux/ical_zone.h"

#include <cstring>
#include <optional>
#include <string>

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

/// Reads content lines, joining folded ones (a line break followed by a space or a tab).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text), rest_(text) {}

  // An unfolded line is a view into the text, but a folded one is a view of `joined_`, which the
  // next folded line overwrites. Use a line, and any name or value cut from it, before calling
  // this again.
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    start_ = offset();
    std::string_view physical = take();
    if (rest_.empty() || (rest_.front() != ' ' && rest_.front() != '\t')) {
      line = physical;
      return true;
    }
    joined_.assign(physical);
    while (!rest_.empty() && (rest_.front() == ' ' || rest_.front() == '\t'))
      joined_ += take().substr(1);
    line = joined_;
    return true;
  }

  /// Where the line last read starts in the text, and where the next one starts.
  std::size_t lineStart() const { return start_; }
  std::size_t offset() const { return text_.size() - rest_.size(); }

 private:
  // Cuts one physical line off `rest_`, without its LF or CRLF; a last line with no break takes
  // all that remains.
  std::string_view take() {
    std::size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string_view text_, rest_;
  std::size_t start_ = 0;
  std::string joined_;
};

// Only `a` is folded to upper case, so `b` must be given in capitals.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

/// The property name of a content line and its value (after the first colon outside quotes).
bool split(std::string_view line, std::string_view& name, std::string_view& value) {
  // Quotes matter because a parameter may hold a colon: DTSTART;TZID="a:b":20240310 gives the name
  // DTSTART and the value 20240310.
  std::size_t nameEnd = line.find_first_of(";:");
  if (nameEnd == std::string_view::npos) return false;
  name = line.substr(0, nameEnd);
  bool quoted = false;
  for (std::size_t i = nameEnd; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ':' && !quoted) {
      value = line.substr(i + 1);
      return true;
    }
  }
  return false;
}

// Running past the end of `text` counts as a failure, so callers need not check the length first.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

/// A DATE or DATE-TIME value as written, its zone (if any) left aside.
struct WrittenTime {
  sys_seconds time;
  bool isDate = false;
};

// Accepts 8 characters (a DATE), 15 (a DATE-TIME) or 16 with a final Z; the Z doesn't change the
// result.
std::optional<WrittenTime> wallTime(std::string_view value) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!digits(value, 0, 4, year) || !digits(value, 4, 2, month) || !digits(value, 6, 2, day))
    return std::nullopt;
  bool isDate = value.size() == 8;
  if (!isDate) {
    bool utc = value.size() == 16 && value[15] == 'Z';
    if ((value.size() != 15 && !utc) || value[8] != 'T' || !digits(value, 9, 2, hour) ||
        !digits(value, 11, 2, minute) || !digits(value, 13, 2, second))
      return std::nullopt;
  }
  date::year_month_day ymd{date::year{year}, date::month(static_cast<unsigned>(month)),
                           date::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  return WrittenTime{date::sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second}, isDate};
}

}  // namespace

bool mayOverlap(std::string_view text, Instant start, Instant end) {
  // What comes before the first event (the VTIMEZONEs, mostly) does not matter.
  std::size_t firstEvent = text.find("BEGIN:VEVENT");
  // The match counts only at the start of a line; otherwise the scan covers the whole text.
  if (firstEvent != std::string_view::npos && (firstEvent == 0 || text[firstEvent - 1] == '\n'))
    text.remove_prefix(firstEvent);
  LineReader lines(text);
  std::string_view line, name, value;
  int events = 0, depth = 0;  // depth below the VEVENT: its alarms
  bool inEvent = false;
  std::optional<WrittenTime> first, last;
  while (lines.next(line)) {
    // Every name that matters here starts with one of these letters; most lines do not.
    if (line.empty() || !std::strchr("BbEeDdRr", line.front()) || !split(line, name, value)) continue;
    if (sameName(name, "BEGIN")) {
      if (inEvent) ++depth;
      else if (sameName(value, "VEVENT")) inEvent = true, ++events;
      continue;
    }
    if (sameName(name, "END")) {
      // Nested components are matched by depth alone, so an alarm's END does not close the event.
      if (inEvent && depth == 0) inEvent = false;
      else if (inEvent) --depth;
      continue;
    }
    if (!inEvent || depth > 0) continue;
    // With any of these, DTSTART and DTEND alone no longer tell when the event takes place.
    if (sameName(name, "RRULE") || sameName(name, "RDATE") || sameName(name, "RECURRENCE-ID") ||
        sameName(name, "EXRULE") || sameName(name, "DURATION"))
      return true;
    if (sameName(name, "DTSTART")) {
      // A second DTSTART or an unreadable one also leaves the question open.
      if (first || !(first = wallTime(value))) return true;
    } else if (sameName(name, "DTEND")) {
      if (last || !(last = wallTime(value))) return true;
    }
  }
  if (events != 1 || !first) return true;
  sys_seconds from = first->time;
  // An end before the start is raised to the start. Without DTEND, a DATE lasts one day and a
  // DATE-TIME no time.
  sys_seconds to = last ? std::max(last->time, from) : from + date::days{first->isDate ? 1 : 0};
  // The times were read as if in UTC, so the margin must absorb any zone's offset. A start of 10
  // March 09:00 without an end is ruled out only for windows starting after 12 March 09:00 or
  // ending by 8 March 09:00.
  constexpr date::days margin{2};
  return to + margin >= start && from - margin < end;
}

std::string withoutDatabaseZones(std::string_view text) {
  std::string kept;
  LineReader lines(text);
  std::string_view line, name, value;
  std::size_t copied = 0, blockStart = 0;
  bool inZone = false, known = false;
  while (lines.next(line)) {
    if (!split(line, name, value)) continue;
    if (!inZone) {
      if (sameName(name, "BEGIN") && sameName(value, "VTIMEZONE")) {
        inZone = true;
        known = false;
        blockStart = lines.lineStart();
      }
    } else if (sameName(name, "TZID")) {
      // A vendor prefix is no obstacle: /x/Europe/Berlin is found by its tail.
      known = databaseZoneName(value).has_value();
    } else if (sameName(name, "END") && sameName(value, "VTIMEZONE")) {
      inZone = false;
      if (known) {
        // With a known block at bytes 100 to 400, this appends bytes 0 to 99 and resumes at 400,
        // so kept text retains its folds and line endings.
        kept.append(text.substr(copied, blockStart - copied));
        copied = lines.offset();
      }
    }
  }
  // Also carries over a block that never reached its END, since `copied` moves only when a block
  // closes.
  kept.append(text.substr(copied));
  return kept;
}

}  // namespace tavori::linux_platform
