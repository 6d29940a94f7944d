// What reading one iCalendar file may cost at most.
//
// Calendar files come from other people: an invitation synced from a server, a shared calendar.
// Past any of these budgets a file is treated like one that cannot be parsed, so a single file
// never hangs, crashes or empties a read. Real event files are kilobytes with a handful of
// components; the budgets leave them orders of magnitude of room.
#pragma once

#include <cstddef>
#include <string_view>

#include <libical/ical.h>

namespace tavori::linux_platform {

struct IcalLimits {
  /// Bytes of one file (an event with a large attachment inline still fits).
  static constexpr std::size_t maxBytes = 8 << 20;
  /// Components open inside each other, VCALENDAR included. Real files nest three deep
  /// (VCALENDAR, VEVENT, VALARM); libical's parser, its free and its writer recurse per level.
  static constexpr int maxDepth = 16;
  /// Components of one file: a series with a thousand changed occurrences and their alarms.
  static constexpr std::size_t maxComponents = 10'000;
  /// Lines of one file, folded parts counted on their own.
  static constexpr std::size_t maxLines = 100'000;
  /// Occurrences of one event in one window: a series every half hour over 366 days fits.
  static constexpr std::size_t maxOccurrences = 20'000;
  /// Bytes of text (title, location, notes) of one event's occurrences in one window: a
  /// daily series with a 40 kB description fills 366 days.
  static constexpr std::size_t maxOccurrenceText = 16 << 20;
  /// Dates one read of a file may look at: those of its rules, its RDATEs and EXDATEs, its
  /// changed occurrences and the clock changes of the zones its VTIMEZONEs describe. A daily
  /// series counted by COUNT from a start a century before the window fits.
  static constexpr long long maxSteps = 100'000;
};

/// What one read of a file may still spend, in dates looked at (see IcalLimits::maxSteps).
/// Once spent, it stays spent: the read gives up and the file counts as unreadable.
class WorkBudget {
 public:
  explicit WorkBudget(long long steps = IcalLimits::maxSteps) : left_(steps) {}

  /// Takes `steps` from what is left; false (and nothing left) when they do not fit.
  bool spend(long long steps = 1) {
    if (steps > left_) {
      left_ = -1;
      return false;
    }
    left_ -= steps;
    return true;
  }
  bool exhausted() const { return left_ < 0; }

 private:
  long long left_;
};

/// Whether `text` stays within the size, nesting, component and line budgets. Counted the way
/// that can only overestimate what libical's parser builds: every line that looks like a BEGIN,
/// folded or not, opens a component, and only a plain unfolded END closes one. Linear in the
/// length of the text, and looks only at the text before its first NUL, as the parser does.
bool withinLimits(std::string_view text);

/// Sets libical's process-wide error handling once, for good: a broken file is never fatal.
/// Every parse does it first; code that builds components without parsing calls it itself.
/// libical's settings are plain globals, so they are never changed around a parse, which would race
/// with the parses of other threads. Files are parsed on several threads at once: each parse has
/// objects of its own, and libical's other globals are its error number, kept per thread, and a
/// counter of lists that only numbers them.
void settleLibicalErrors();

/// The component libical parses from `text` (up to its first NUL), or null when `text` is past
/// the budgets of withinLimits or does not parse. Unlike icalparser_parse_string, whose line
/// reader searches the rest of the text for each 80-byte piece of a line, this is linear in the
/// length of the text.
icalcomponent* parseWithinLimits(std::string_view text);

}  // namespace tavori::linux_platform
