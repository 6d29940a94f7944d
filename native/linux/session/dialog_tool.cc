/*
 * Searches PATH by hand for a dialog program, so that callers get a full path they can start
 * without a second search. The environment is read anew on each call and nothing is cached, so a
 * changed PATH or display variable counts at once.
 */
#include "native/linux/session/dialog_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tavori::linux_platform {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The file type is checked as well, because a directory with search permission also passes
// access() with X_OK.
bool isExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders = path;
  while (true) {
    std::size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    // An empty entry, as between the colons of "/usr/bin::/bin", conventionally means the current
    // folder; it is skipped here.
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      if (isExecutableFile(candidate)) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> findDialogTool() {
  if (!isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY")) return std::nullopt;
  if (std::optional<std::string> zenity = findOnPath("zenity")) return zenity;
  return findOnPath("kdialog");
}

}  // namespace tavori::linux_platform
