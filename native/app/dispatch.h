// The dispatcher: the command table and what is decided before a command is handed over.
#pragma once

#include "native/app/run.h"

namespace tavori {

/// Runs the command named by `run.operation` on the main thread: replies at once, or starts a
/// permission request or the sign-in flow that replies later.
void dispatch(RunState& run);

inline constexpr const char* unsupportedOperation = "Unsupported system operation";

/// "contacts": every person of the user's contacts, once access is settled, and the end of the
/// run.
void readContacts(RunState& run);

/// "calendar" with the action "read": the events of the request's window, and the end of the run.
void readCalendar(RunState& run);

}  // namespace tavori
