/*
 * Turns a calendar failure into the text the user reads: a fixed sentence for a mirror case, the
 * store's own words for a store error.
 */
#include "native/calendar/calendar_error.h"

namespace tavori {

std::string_view localizedDescription(NativeCalendarError error) {
  switch (error) {
    case NativeCalendarError::invalid: return "Invalid calendar event.";
    case NativeCalendarError::denied: return "Allow full Calendar access in System Settings.";
    case NativeCalendarError::missing:
      return "The original Tavori! calendar event could not be found. No replacement was created.";
    case NativeCalendarError::unavailable: return "No writable calendar account is available.";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about an unhandled case.
  return "Invalid calendar event.";
}

std::string localizedDescription(const MirrorError& error) {
  if (const auto* ours = std::get_if<NativeCalendarError>(&error))
    return std::string(localizedDescription(*ours));
  return std::get<StoreError>(error).localizedDescription;
}

}  // namespace tavori
