// What the stores of the Linux desktop say when they refuse a change or cannot be read: one
// wording for the vdir folders and the desktop's shared store, since the host shows it to the user
// as it stands. The one other text that reaches the host is the desktop store's own error, when it
// gives one (docs/stores.md).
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
inline constexpr const char* accountGone = "The calendar's account no longer exists.";
inline constexpr const char* eventNotRead = "The event could not be read.";
inline constexpr const char* eventNotWritten = "The event could not be saved.";
inline constexpr const char* eventNotRemoved = "The event could not be deleted.";
inline constexpr const char* calendarNotRead = "The calendar could not be read.";
inline constexpr const char* bookNotRead = "An address book could not be read.";
inline constexpr const char* desktopTimedOut =
    "The desktop's calendar store did not answer in time.";
inline constexpr const char* bookUnlisted = "An address book folder cannot be listed.";
inline constexpr const char* cardUnreadable = "A card file cannot be read.";

inline std::string readOnlyCalendar(const std::string& title) {
  return "The calendar \"" + title + "\" is read-only.";
}

inline std::string accountTakesNoCalendars(const std::string& title) {
  return "The account \"" + title + "\" cannot hold new calendars.";
}

}  // namespace tavori::linux_platform::store_messages
