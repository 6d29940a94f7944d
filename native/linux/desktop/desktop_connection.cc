/*
 * Bridges a desktop store module's plain C table to C++ values and `Expected` results. `open`
 * settles the bus address, loads the module, checks its version and opens the store, and every
 * later call goes through the table and store handle it kept. Results come back through callbacks
 * that write to a `void*` context, and negative return codes pass through `failure` to become a
 * `StoreError`. A null result from `open` means there is no connection to use, so callers must
 * test for it.
 */
#include "native/linux/desktop/desktop_connection.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include "common/ascii.h"
#include "native/linux/desktop/desktop_module.h"
#include "native/linux/stores/store_messages.h"

namespace tavori::linux_platform {

namespace {

/// The bytes D-Bus addresses take as they are; any other is written "%XX".
bool isAddressByte(unsigned char c) {
  return isAsciiLetterOrDigit(static_cast<char>(c)) || c == '-' || c == '_' || c == '/' ||
         c == '.' || c == '\\' || c == '*';
}

// The runtime folder's path may hold bytes that D-Bus reserves, such as the comma that separates
// an address's keys. "/run/user/1000/bus" passes through unchanged, while a space (0x20) becomes
// "%20".
std::string addressOfSocket(const std::string& path) {
  std::string address = "unix:path=";
  // Bytes are taken as unsigned so that one above 0x7F, such as 0xC3, shifts to 12 and not to a
  // negative number.
  for (unsigned char c : path) {
    if (isAddressByte(c)) {
      address += static_cast<char>(c);
    } else {
      address += '%';
      address += hexDigit(c >> 4);
      address += hexDigit(c);
    }
  }
  return address;
}

// Replaces the string at `context`, so after several visits only the last text remains. The length
// is passed on because the text need not end in a null byte.
void appendText(void* context, const char* text, size_t size) {
  static_cast<std::string*>(context)->assign(text, size);
}

/// The failure of a call that returned `code`: the store's own text when it gave one
/// (docs/stores.md), else the stores' words for it, `otherwise` for any failure without a word of
/// its own.
StoreError failure(int code, std::string storeText, const char* otherwise) {
  // The store's text wins over the code, even for a timeout. `cards` and `events` have no error
  // text to pass, so theirs is always worded from the code.
  if (!storeText.empty()) return StoreError{std::move(storeText)};
  if (code == TAVORI_STORE_TIMED_OUT) return StoreError{store_messages::desktopTimedOut};
  if (code == TAVORI_STORE_GONE) return StoreError{store_messages::accountGone};
  return StoreError{otherwise};
}

}  // namespace

std::optional<std::string> DesktopConnection::sessionBusAddress(const Environment& getenv) {
  // A variable that is set but empty counts as unset and falls through to the runtime folder.
  if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat info;
  // A stale path or a plain file named "bus" gives no address. This proves only that a socket
  // exists, not that a bus answers on it.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return addressOfSocket(socket);
}

std::filesystem::path DesktopConnection::besideExecutable(const char* name) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The empty path is the failure value, and `open` turns it into null before loading anything.
  if (error || self.empty()) return {};
  return self.parent_path() / name;
}

std::unique_ptr<DesktopConnection> DesktopConnection::open(const std::filesystem::path& module,
                                                           unsigned budgetMs,
                                                           const Environment& getenv) {
  std::optional<std::string> address = sessionBusAddress(getenv);
  if (!address || module.empty()) return nullptr;
  // A module's bus library would start a bus of its own (GIO's dbus-launch) when it finds no
  // address: it always finds the one the session named. (Set only when it differs: other threads
  // may read the environment.)
  const char* named = getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((!named || *address != named) &&
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1) != 0)
    return nullptr;
  // RTLD_NOW resolves the module's functions here, so a missing library or symbol ends in null now
  // and not in a crash at a later call. RTLD_LOCAL keeps its symbols from resolving those of
  // libraries loaded later.
  void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  using Entry = const TavoriDesktopStoreApi* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(library, "tavori_desktop_store_api"));
  const TavoriDesktopStoreApi* api = entry ? entry() : nullptr;
  // A module of another build would read this table otherwise: without it, the other stores
  // serve alone. (Unloading a library that started threads of its own is never safe: it stays.)
  if (!api || api->version != TAVORI_DESKTOP_STORE_VERSION) return nullptr;
  // The table's functions may be called only from here on, once the version has matched.
  TavoriDesktopStore* store = api->open(budgetMs);
  if (!store) return nullptr;
  return std::unique_ptr<DesktopConnection>(new DesktopConnection(library, api, store));
}

// Neither pointer needs a check, as `open` builds no object without both.
DesktopConnection::~DesktopConnection() { api_->close(store_); }

std::vector<DesktopCalendar> DesktopConnection::calendars() {
  std::vector<DesktopCalendar> found;
  api_->calendars(
      store_,
      [](void* context, const TavoriDesktopCalendar* calendar) {
        // Each string is copied during the visit, so the list doesn't depend on the module's
        // memory afterwards. The module must give every text field a non-null pointer, since
        // `std::string` can't be built from null.
        static_cast<std::vector<DesktopCalendar>*>(context)->push_back(
            {calendar->uid, calendar->title, calendar->accountUid, calendar->accountTitle,
             calendar->backend, calendar->accountKind, calendar->readOnly != 0,
             calendar->isDefault != 0});
      },
      &found);
  return found;
}

Expected<void, StoreError> DesktopConnection::cards(
    const std::function<void(std::string_view)>& visit) {
  // The C table takes no closures, so the caller's function travels by address as the context. The
  // const_cast only fits it to `void*`, and the callback restores the const before calling it.
  int done = api_->cards(
      store_,
      [](void* context, const char* text, size_t size) {
        (*static_cast<const std::function<void(std::string_view)>*>(context))({text, size});
      },
      const_cast<std::function<void(std::string_view)>*>(&visit));
  // Cards visited before the failure have already reached the caller and aren't taken back.
  if (done < 0) return failure(done, {}, store_messages::bookNotRead);
  return {};
}

Expected<void, StoreError> DesktopConnection::events(
    const std::string& uid, std::int64_t start, std::int64_t end,
    const std::function<void(std::string_view uid, std::string_view text)>& visit) {
  using Visit = std::function<void(std::string_view, std::string_view)>;
  // `visit` receives a view of the module's own buffer, so it must copy whatever it keeps.
  int done = api_->events(
      store_, uid.c_str(), start, end,
      [](void* context, const char* eventUid, const char* text, size_t size) {
        (*static_cast<const Visit*>(context))(eventUid, {text, size});
      },
      const_cast<Visit*>(&visit));
  if (done < 0) return failure(done, {}, store_messages::calendarNotRead);
  return {};
}

Expected<std::optional<std::string>, StoreError> DesktopConnection::event(
    const std::string& uid, const std::string& eventUid) {
  std::string text;
  // `text` receives either the event or the store's error, and only the return code tells which. 1
  // gives the text, 0 gives an empty optional, and -2 with no text gives the timeout message.
  int found = api_->event(store_, uid.c_str(), eventUid.c_str(), appendText, &text);
  if (found < 0) return failure(found, std::move(text), store_messages::eventNotRead);
  if (found == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Expected<std::string, StoreError> DesktopConnection::createCalendar(const std::string& accountUid,
                                                                    const std::string& title) {
  std::string text;
  // As in `event`, one buffer serves both outcomes: the new uid on success, the error text on a
  // negative code.
  int done = api_->createCalendar(store_, accountUid.c_str(), title.c_str(), appendText, &text);
  if (done < 0) return failure(done, std::move(text), store_messages::calendarNotSaved);
  return text;
}

Expected<void, StoreError> DesktopConnection::saveEvent(const std::string& uid,
                                                        const std::string& text, bool create) {
  std::string error;
  int done = api_->saveEvent(store_, uid.c_str(), text.c_str(), create, appendText, &error);
  // Only a negative code is a failure, and any text visited by a call that succeeded is dropped.
  if (done < 0) return failure(done, std::move(error), store_messages::eventNotWritten);
  return {};
}

Expected<void, StoreError> DesktopConnection::removeEvent(const std::string& uid,
                                                          const std::string& eventUid) {
  std::string error;
  int done = api_->removeEvent(store_, uid.c_str(), eventUid.c_str(), appendText, &error);
  if (done < 0) return failure(done, std::move(error), store_messages::eventNotRemoved);
  return {};
}

}  // namespace tavori::linux_platform
