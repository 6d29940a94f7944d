// A desktop's shared store (Evolution Data Server, Akonadi) as the helper reaches it: through a
// module of its own (libtavori_eds.so, libtavori_akonadi.so), loaded only when a store operation
// first needs it; why, and when each store is absent, is in docs/stores.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "common/xdg.h"
#include "native/calendar/calendar_store.h"

struct TavoriDesktopStore;
struct TavoriDesktopStoreApi;

namespace tavori::linux_platform {

/// An enabled calendar of a desktop store and the account that holds it (desktop_module.h).
struct DesktopCalendar {
  std::string uid, title, accountUid, accountTitle, backend, accountKind;
  bool readOnly = true;
  bool isDefault = false;
};

/// One connection to a desktop store, shared by the stores of a run (its calendars, its books).
class DesktopConnection {
 public:
  /// A connection through the module at `module`, whose store has `budgetMs` to answer, or null
  /// when the session has no bus (as `getenv` names it), the module is missing or of another
  /// build, or its store does not answer.
  static std::unique_ptr<DesktopConnection> open(const std::filesystem::path& module,
                                                 unsigned budgetMs,
                                                 const Environment& getenv = processEnvironment);

  /// The session bus's address as the session names it: $DBUS_SESSION_BUS_ADDRESS, else the
  /// socket $XDG_RUNTIME_DIR/bus when it is there; none otherwise (no bus is ever started).
  static std::optional<std::string> sessionBusAddress(const Environment& getenv);

  /// The module `name` in the executable's own folder, the one place modules are loaded from.
  static std::filesystem::path besideExecutable(const char* name);

  ~DesktopConnection();

  // Each call that can fail gives the failure as a StoreError in the stores' words
  // (store_messages.h), or the store's own text when it gave one; the caller decides what it
  // means.

  /// Every enabled calendar. Never fails: one that cannot be reached is listed read-only.
  std::vector<DesktopCalendar> calendars();
  /// Calls `visit` with the vCard text of every card of every enabled address book; fails when
  /// a book could not be read (the others' cards are visited all the same).
  Expected<void, StoreError> cards(const std::function<void(std::string_view)>& visit);
  /// Calls `visit` with the UID and the iCalendar text of every event of calendar `uid` that
  /// may reach into [start, end); fails when the calendar could not be read.
  Expected<void, StoreError> events(
      const std::string& uid, std::int64_t start, std::int64_t end,
      const std::function<void(std::string_view uid, std::string_view text)>& visit);
  /// The iCalendar text of an event, or none when there is no such event.
  Expected<std::optional<std::string>, StoreError> event(const std::string& uid,
                                                         const std::string& eventUid);
  /// The new calendar's uid.
  Expected<std::string, StoreError> createCalendar(const std::string& accountUid,
                                                   const std::string& title);
  Expected<void, StoreError> saveEvent(const std::string& uid, const std::string& text,
                                       bool create);
  Expected<void, StoreError> removeEvent(const std::string& uid, const std::string& eventUid);

 private:
  DesktopConnection(void* library, const TavoriDesktopStoreApi* api, TavoriDesktopStore* store)
      : library_(library), api_(api), store_(store) {}

  /// Kept open for the life of the process: unloading a library that started threads of its own
  /// (GLib's, Qt's) is never safe.
  [[maybe_unused]] void* library_;
  const TavoriDesktopStoreApi* api_;
  TavoriDesktopStore* store_;
};

}  // namespace tavori::linux_platform
