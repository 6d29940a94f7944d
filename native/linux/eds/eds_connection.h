// The desktop's shared store, Evolution Data Server, as the helper reaches it: through the module
// libtavori_eds.so (eds/module/), loaded only when a store operation first needs it; why, and when
// the desktop store is absent, is in docs/stores.md.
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

struct TavoriEds;
struct TavoriEdsApi;

namespace tavori::linux_platform {

/// An enabled calendar of the desktop store and the account that holds it.
struct EdsCalendar {
  std::string uid, title, accountUid, accountTitle, backend, accountKind;
  bool readOnly = true;
  bool isDefault = false;
};

/// One connection to the desktop store's registry, shared by the stores of a run.
class EdsConnection {
 public:
  /// The process's connection, opened on first use; null when the desktop store is absent.
  static EdsConnection* shared();

  /// A connection through the module at `module`, or null (see the file's comment). The bus
  /// address comes from `getenv`.
  static std::unique_ptr<EdsConnection> open(const std::filesystem::path& module,
                                             const Environment& getenv = processEnvironment);

  /// The session bus's address as the session names it: $DBUS_SESSION_BUS_ADDRESS, else the
  /// socket $XDG_RUNTIME_DIR/bus when it is there; none otherwise (no bus is ever started).
  static std::optional<std::string> sessionBusAddress(const Environment& getenv);

  /// The module's path: libtavori_eds.so in the executable's own folder.
  static std::filesystem::path defaultModule();

  ~EdsConnection();

  // Each call that can fail gives the failure as a StoreError in the stores' words
  // (store_messages.h), or EDS's own text when EDS gave one; the caller decides what it means.

  /// Every enabled calendar. Never fails: one that cannot be reached is listed read-only.
  std::vector<EdsCalendar> calendars();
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
  EdsConnection(void* library, const TavoriEdsApi* api, TavoriEds* eds)
      : library_(library), api_(api), eds_(eds) {}

  /// Kept open for the life of the process: unloading a library that started GLib's threads is
  /// never safe.
  [[maybe_unused]] void* library_;
  const TavoriEdsApi* api_;
  TavoriEds* eds_;
};

}  // namespace tavori::linux_platform
