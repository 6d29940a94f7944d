/*
 * Finds the session bus, loads the EDS module and wraps its table of C functions in C++ types.
 * Opening goes from bus address to library, to version check, to registry, and gives null at the
 * first step that fails. Afterwards each call passes the module a plain function and a context
 * pointer, through which results come back; negative return codes become StoreErrors. The process
 * shares one connection, and its stores reach EDS through it.
 */
#include "native/linux/eds/eds_connection.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <mutex>

#include "common/ascii.h"
#include "native/linux/eds/module/eds_module.h"
#include "native/linux/stores/store_messages.h"

namespace tavori::linux_platform {

namespace {

/// How long the registry may take to answer before the desktop store counts as absent.
constexpr unsigned registryBudgetMs = 1000;

/// The bytes D-Bus addresses take as they are; any other is written "%XX".
bool isAddressByte(unsigned char c) {
  // The percent sign is not in this set, so one in a path is escaped as well.
  return isAsciiLetterOrDigit(static_cast<char>(c)) || c == '-' || c == '_' || c == '/' ||
         c == '.' || c == '\\' || c == '*';
}

std::string addressOfSocket(const std::string& path) {
  std::string address = "unix:path=";
  // Unsigned bytes keep the shift below from turning negative above 0x7F. Escaping matters because
  // D-Bus separates the parts of an address with commas and whole addresses with semicolons.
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

void appendText(void* context, const char* text, size_t size) {
  // Replaces the string instead of adding to it. The same callback receives a call's result and
  // its error text, so the return code decides which of the two the string holds.
  static_cast<std::string*>(context)->assign(text, size);
}

/// The failure of a call that returned `code`: EDS's own text when it gave one (docs/stores.md),
/// else the stores' words for it, `otherwise` for any failure without a word of its own.
StoreError failure(int code, std::string edsText, const char* otherwise) {
  if (!edsText.empty()) return StoreError{std::move(edsText)};
  if (code == TAVORI_EDS_TIMED_OUT) return StoreError{store_messages::desktopTimedOut};
  if (code == TAVORI_EDS_GONE) return StoreError{store_messages::accountGone};
  return StoreError{otherwise};
}

}  // namespace

std::optional<std::string> EdsConnection::sessionBusAddress(const Environment& getenv) {
  // A variable that is set but empty counts as unset, and the runtime folder is tried next.
  if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return std::string(address);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat info;
  // Something named "bus" that is not a socket is no bus, so the type is checked too.
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  return addressOfSocket(socket);
}

std::filesystem::path EdsConnection::defaultModule() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  // An empty path is the sign of failure; open() turns it into a null connection.
  if (error || self.empty()) return {};
  return self.parent_path() / "libtavori_eds.so";
}

std::unique_ptr<EdsConnection> EdsConnection::open(const std::filesystem::path& module,
                                                   const Environment& getenv) {
  // Checked before the module is loaded, so a session without a bus never loads it.
  std::optional<std::string> address = sessionBusAddress(getenv);
  if (!address || module.empty()) return nullptr;
  // GIO would start a bus of its own (dbus-launch) when it finds no address: it always finds
  // the one the session named. (Set only when it differs: other threads may read the
  // environment.)
  const char* named = getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((!named || *address != named) &&
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1) != 0)
    return nullptr;
  // RTLD_NOW makes an unresolved symbol fail here, where the answer is still null, and not in a
  // later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded afterwards.
  void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  using Entry = const TavoriEdsApi* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(library, "tavori_eds_api"));
  const TavoriEdsApi* api = entry ? entry() : nullptr;
  // A module of another build would read this table otherwise: without it, the vdir store
  // serves alone. (Unloading a library that started GLib's threads is never safe: it stays.)
  if (!api || api->version != TAVORI_EDS_VERSION) return nullptr;
  TavoriEds* eds = api->open(registryBudgetMs);
  if (!eds) return nullptr;
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<EdsConnection>(new EdsConnection(library, api, eds));
}

EdsConnection* EdsConnection::shared() {
  static std::once_flag once;
  static std::unique_ptr<EdsConnection> connection;
  // A null result is kept like any other: once the store was found absent, it is not tried again
  // in this process.
  std::call_once(once, [] { connection = open(defaultModule()); });
  return connection.get();
}

// The handle is not null here, because open() builds a connection only after the registry has
// answered.
EdsConnection::~EdsConnection() { api_->close(eds_); }

std::vector<EdsCalendar> EdsConnection::calendars() {
  std::vector<EdsCalendar> found;
  // The table takes plain function pointers, so the lambda captures nothing and gets the vector
  // through the context. The values below must stay in the order of EdsCalendar's fields: six of
  // them are strings, and a swap would still compile.
  api_->calendars(
      eds_,
      [](void* context, const TavoriEdsCalendar* calendar) {
        static_cast<std::vector<EdsCalendar>*>(context)->push_back(
            {calendar->uid, calendar->title, calendar->accountUid, calendar->accountTitle,
             calendar->backend, calendar->accountKind, calendar->readOnly != 0,
             calendar->isDefault != 0});
      },
      &found);
  return found;
}

Expected<void, StoreError> EdsConnection::cards(
    const std::function<void(std::string_view)>& visit) {
  // The context parameter is not const, hence the cast; the lambda restores const before it calls
  // the visitor.
  int done = api_->cards(
      eds_,
      [](void* context, const char* text, size_t size) {
        (*static_cast<const std::function<void(std::string_view)>*>(context))({text, size});
      },
      const_cast<std::function<void(std::string_view)>*>(&visit));
  // This call passes no string for EDS's own text, so the message comes from the code alone.
  if (done < 0) return failure(done, {}, store_messages::bookNotRead);
  return {};
}

Expected<void, StoreError> EdsConnection::events(
    const std::string& uid, std::int64_t start, std::int64_t end,
    const std::function<void(std::string_view uid, std::string_view text)>& visit) {
  using Visit = std::function<void(std::string_view, std::string_view)>;
  int done = api_->events(
      eds_, uid.c_str(), start, end,
      [](void* context, const char* eventUid, const char* text, size_t size) {
        (*static_cast<const Visit*>(context))(eventUid, {text, size});
      },
      const_cast<Visit*>(&visit));
  // Events visited before the failure are not taken back; discarding them is up to the caller.
  if (done < 0) return failure(done, {}, store_messages::calendarNotRead);
  return {};
}

Expected<std::optional<std::string>, StoreError> EdsConnection::event(const std::string& uid,
                                                                      const std::string& eventUid) {
  // Holds the event's text on success and the error text on failure. Zero means that there is no
  // such event, which is an answer and not an error.
  std::string text;
  int found = api_->event(eds_, uid.c_str(), eventUid.c_str(), appendText, &text);
  if (found < 0) return failure(found, std::move(text), store_messages::eventNotRead);
  if (found == 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Expected<std::string, StoreError> EdsConnection::createCalendar(const std::string& accountUid,
                                                                const std::string& title) {
  // Receives the new calendar's uid, or the error text when the code is negative.
  std::string text;
  int done = api_->createCalendar(eds_, accountUid.c_str(), title.c_str(), appendText, &text);
  if (done < 0) return failure(done, std::move(text), store_messages::calendarNotSaved);
  return text;
}

Expected<void, StoreError> EdsConnection::saveEvent(const std::string& uid, const std::string& text,
                                                    bool create) {
  std::string error;
  // The event's uid is not passed separately, so the iCalendar text has to carry it; the flag
  // tells a new event from a changed one.
  int done = api_->saveEvent(eds_, uid.c_str(), text.c_str(), create, appendText, &error);
  if (done < 0) return failure(done, std::move(error), store_messages::eventNotWritten);
  return {};
}

Expected<void, StoreError> EdsConnection::removeEvent(const std::string& uid,
                                                      const std::string& eventUid) {
  // Stays empty when EDS gives no text, and failure() then chooses the words by code.
  std::string error;
  int done = api_->removeEvent(eds_, uid.c_str(), eventUid.c_str(), appendText, &error);
  if (done < 0) return failure(done, std::move(error), store_messages::eventNotRemoved);
  return {};
}

}  // namespace tavori::linux_platform
