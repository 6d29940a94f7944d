// Reading a file's VTIMEZONE: the zone it describes, worked out only around the times asked for.
// The resolver of ical_zone.h reads a TZID with it when the name is no zone of the database and
// the file carries a VTIMEZONE for it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <date/tz.h>
#include <libical/ical.h>

#include "native/core/time.h"
#include "native/linux/ical/ical_limits.h"
#include "native/linux/ical/ical_zone.h"

namespace tavori::linux_platform {

/// A zone as a file's VTIMEZONE describes it: observances (STANDARD, DAYLIGHT), each with the
/// offsets before and after its clock changes, which fall on its DTSTART, its RDATEs and the
/// dates of its RRULE. libical expands every observance from its DTSTART (1601 in many files)
/// to years ahead on first use, without limit: one that repeats every minute never finishes.
/// Here only the changes next to the instants asked for are worked out, each date of a rule
/// paid from the read's budget, and the last span between two changes is remembered, as a
/// series mostly asks about the same few.
class DescribedZone {
 public:
  /// The zone of `vtimezone`, or null when it has no observance with a start and an offset, or
  /// when its RDATEs alone are past the budget.
  static std::unique_ptr<DescribedZone> from(icalcomponent* vtimezone, WorkBudget& budget);

  Instant instant(LocalTime local) const;
  LocalTime local(Instant instant) const;

  /// Whether `zone` has the same offset as this one at every instant of `year` (UTC), so that
  /// the two change their clocks at the same instants that year.
  bool agreesWith(const date::time_zone& zone, int year) const;

 private:
  struct Observance {
    std::chrono::seconds before{0}, after{0};
    LocalTime start;
    std::optional<icalrecurrencetype> rule;
    std::vector<LocalTime> dates;  // sorted
    // libical refused the rule: setting one up can take it a tenth of a second, so once.
    mutable bool refused = false;
  };
  /// The offset in effect from one clock change to the next.
  struct Span {
    std::chrono::seconds offset{0};
    std::chrono::sys_seconds from, to;
    bool holds(std::chrono::sys_seconds at) const { return from <= at && at < to; }
  };
  // Far enough out that adding an offset never overflows.
  static constexpr std::chrono::sys_seconds farPast{date::sys_days{date::year{-20000} / 1 / 1}};
  static constexpr std::chrono::sys_seconds farFuture{date::sys_days{date::year{20000} / 1 / 1}};

  explicit DescribedZone(WorkBudget& budget) : budget_(&budget) {}
  Span spanAt(std::chrono::sys_seconds at) const;
  /// Calls `change` with the latest date of `observance`'s rule at or before `wall` and the
  /// first one after it, where there are such.
  template <typename Change>
  void ruleChangesAround(const Observance& observance, LocalTime wall, Change change) const;

  std::vector<Observance> observances_;
  WorkBudget* budget_;
  mutable Span last_{std::chrono::seconds{0}, farFuture, farPast};
};

}  // namespace tavori::linux_platform
