// One update event on its way to JavaScript, and the rules that shape it. Pure logic: nothing
// here touches Node-API or the module's state, so every mapping is testable on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tamsel/tamsel.h"

namespace tavori::bridge {

/// One event for the JavaScript callback, `onEvent(kind, detail, domain, code)`. Owned by the
/// event queue from hand-over until delivered or dropped; never shared or reused. Members are
/// destroyed in reverse order: `domain`, `detail`, then `kind`.
struct Event {
  std::string kind;       ///< "available", "current", "downloading", "ready", "error" or "idle"
  std::string detail;     ///< the update's display version, or empty
  std::string domain;     ///< the error's domain label, or empty
  std::int64_t code = 0;  ///< the error's code, 0 without an error

  friend bool operator==(const Event&, const Event&) = default;
};

/// The short label of an error's domain, by exact comparison in this order: "" without an error,
/// "Tamsel" for the framework's own domain, "URL", "Cocoa" and "POSIX" for the three domains it
/// passes on, and "Other" for any other domain (the empty one included).
std::string_view domainLabel(const tamsel::Error* error);

/// The record of one event. `error` (or null) supplies only the domain label and the code: an
/// error's description never reaches JavaScript.
Event makeEvent(std::string_view kind, std::string_view detail, const tamsel::Error* error);

/// How an update cycle closes: the closing event's kind and the error it carries (null for none).
struct CycleEnd {
  std::string_view kind;
  const tamsel::Error* error;
};

/// Every cycle closes with exactly one event: "current" for the framework's no-update code 1001,
/// "idle" without an error or for its cancelled-installation code 4007, and "error" carrying the
/// error for anything else. Both codes count only in the framework's own domain.
CycleEnd cycleEnd(const tamsel::Error* error);

}  // namespace tavori::bridge
