// The calendar mirror: the host's events, one at a time, in a calendar of the product's own.
//
// Request: {"action": "preflight" | "create" | "update" | "delete", "id": ..., "event": {...}}.
// "create" and "update" reply {"id": identifier}; "preflight" and "delete" reply {}. The command
// touches only events of the product calendar: a writable calendar titled "Tavori!" or "Tavori"
// in any letter case. It creates that calendar, titled "Tavori!", when there is none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "common/expected.h"
#include "native/calendar/calendar_error.h"
#include "native/calendar/calendar_store.h"
#include "native/calendar/mirror_writer.h"
#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

using CalendarStoreFactory = std::function<std::unique_ptr<CalendarStore>()>;

/// A "calendar-mirror" request, read once.
struct MirrorRequest {
  /// `other` for an action that is missing, not a string, or none of these.
  enum class Action { preflight, create, update, remove, other };
  Action action = Action::other;
  /// "id": the store's identifier of the event to update or delete.
  std::optional<std::string> identifier = {};
  /// "event", for create and update; none when it is missing or not a valid event.
  std::optional<MirrorEvent> event = {};
};

MirrorRequest mirrorRequest(const Json& request);

/// "calendar-mirror": the result object of the request's action, or the failure that stopped it.
/// Needs full Calendar access, tested before a store is opened; then works on a store of its
/// own from `openStore` (a factory that gives none is `unavailable`). A product calendar created
/// for a "create" stays, even when the event then fails.
Expected<Json, MirrorError> mirrorCalendar(const MirrorRequest& request, PrivacyAuthority& privacy,
                                           const CalendarStoreFactory& openStore,
                                           const date::time_zone& systemZone);

/// True for "Tavori!" and "Tavori" in any letter case; the whole title counts ("Tavori! " and
/// "My Tavori" do not).
bool isTavoriCalendar(std::string_view title);

}  // namespace tavori
