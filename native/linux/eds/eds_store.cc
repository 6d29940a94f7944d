#include "native/linux/eds/eds_store.h"

#include <mutex>

namespace tavori::linux_platform {

namespace {

/// How long the registry may take to answer before EDS counts as absent.
constexpr unsigned registryBudgetMs = 1000;

}  // namespace

DesktopConnection* edsConnection() {
  static std::once_flag once;
  static std::unique_ptr<DesktopConnection> connection;
  std::call_once(once, [] {
    connection = DesktopConnection::open(DesktopConnection::besideExecutable("libtavori_eds.so"),
                                         registryBudgetMs);
  });
  return connection.get();
}

SourceType edsSourceType(const DesktopCalendar& calendar) {
  const std::string& kind = calendar.accountKind;
  const std::string& backend = calendar.backend;
  if (backend == "contacts" || kind == "contacts-stub") return SourceType::birthdays;
  if (backend == "webcal" || backend == "weather" || kind == "webcal-stub" ||
      kind == "weather-stub")
    return SourceType::subscribed;
  if (backend == "ews" || backend == "mapi" || kind == "ews" || kind == "microsoft365")
    return SourceType::exchange;
  if (kind == "local-stub" || (backend == "local" && kind.empty())) return SourceType::local;
  // Server accounts (Google, Nextcloud, a CalDAV collection) speak CalDAV to the platform.
  return SourceType::calDAV;
}

}  // namespace tavori::linux_platform
