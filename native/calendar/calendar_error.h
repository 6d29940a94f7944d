// The failures of the calendar mirror.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "native/calendar/calendar_store.h"

namespace tavori {

enum class NativeCalendarError { invalid, denied, missing, unavailable };

/// The fixed message of each case, shown to the user as the reply's "error".
std::string_view localizedDescription(NativeCalendarError error);

/// A mirror failure: one of ours, or one the calendar store reported.
using MirrorError = std::variant<NativeCalendarError, StoreError>;

std::string localizedDescription(const MirrorError& error);

}  // namespace tavori
