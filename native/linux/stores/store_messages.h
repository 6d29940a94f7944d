// What the calendar stores of the Linux desktop say when they refuse a change: one wording for the
// vdir folders and the desktop's shared store, since the host shows it to the user as it stands.
#pragma once

#include <string>

namespace tavori::linux_platform::store_messages {

inline constexpr const char* calendarGone = "The calendar no longer exists.";
inline constexpr const char* eventGone = "The event no longer exists.";
inline constexpr const char* noSource = "The calendar has no account to be saved in.";
inline constexpr const char* calendarMoved = "A calendar cannot move to another account.";
inline constexpr const char* eventMoved = "An event cannot move to another calendar.";
inline constexpr const char* unsavedCalendar = "The event's calendar has not been saved.";
inline constexpr const char* unreadableEvent =
    "The event's file cannot be read, so it was left unchanged.";
inline constexpr const char* singleOccurrence =
    "Only a whole series of a repeating event can be changed or deleted.";
inline constexpr const char* calendarNotSaved = "The calendar could not be saved.";
inline constexpr const char* noName = "No name could be made for the new item.";
inline constexpr const char* notLocked = "The calendar store is busy or cannot be reached.";

inline std::string readOnlyCalendar(const std::string& title) {
  return "The calendar \"" + title + "\" is read-only.";
}

}  // namespace tavori::linux_platform::store_messages
