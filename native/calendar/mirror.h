// The calendar mirror: the host's events, one at a time, in a calendar of the product's own.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include "native/calendar/calendar_error.h"
#include "native/calendar/calendar_store.h"
#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

using CalendarStoreFactory = std::function<std::unique_ptr<CalendarStore>()>;

/// "calendar-mirror": the result object of the request's action, or the failure that stopped it.
std::variant<Json, MirrorError> mirrorCalendar(const Json& request, PrivacyAuthority& privacy,
                                               const CalendarStoreFactory& openStore);

}  // namespace tavori
