#include "native/linux/akonadi/akonadi_store.h"

#include <mutex>

namespace tavori::linux_platform {

namespace {

/// How long the bus may take to say whether Akonadi's server is there.
constexpr unsigned busBudgetMs = 1000;

}  // namespace

std::filesystem::path akonadiConnectionFile(const Environment& getenv) {
  std::filesystem::path folder = configHome(getenv) / "akonadi";
  // An instance name is a folder's name: one that could lead elsewhere names none.
  if (const char* instance = getenv("AKONADI_INSTANCE"); instance && *instance) {
    std::string_view name = instance;
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos) return {};
    folder = folder / "instance" / name;
  }
  return folder / "akonadiconnectionrc";
}

DesktopConnection* akonadiConnection() {
  static std::once_flag once;
  static std::unique_ptr<DesktopConnection> connection;
  std::call_once(once, [] {
    std::error_code error;
    std::filesystem::path file = akonadiConnectionFile();
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) return;
    connection = DesktopConnection::open(
        DesktopConnection::besideExecutable("libtavori_akonadi.so"), busBudgetMs);
  });
  return connection.get();
}

SourceType akonadiSourceType(const DesktopCalendar& calendar) {
  const std::string& resource = calendar.backend;
  if (resource == "akonadi_birthdays_resource") return SourceType::birthdays;
  if (resource == "akonadi_ews_resource") return SourceType::exchange;
  if (resource == "akonadi_ical_resource" || resource == "akonadi_icaldir_resource")
    return calendar.accountKind == "subscription" ? SourceType::subscribed : SourceType::local;
  // Server accounts (DAV, Google, Kolab, Open-Xchange) speak CalDAV to the platform.
  return SourceType::calDAV;
}

}  // namespace tavori::linux_platform
