// "calendar" with the action "read": the user's events of a window.
#pragma once

#include "native/core/helper.h"

namespace tavori {

/// Replies the events of the request's window, or one of its errors, and ends the run.
void readCalendar(Helper& helper);

}  // namespace tavori
