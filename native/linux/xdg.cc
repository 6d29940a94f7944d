/*
 * Picks each base directory from its own variable or, failing that, from a fixed folder under the
 * home folder, reading the environment afresh on every call.
 */
#include "native/linux/xdg.h"

#include <cstdlib>

namespace tavori::linux_platform {

namespace {

std::filesystem::path baseDirectory(const char* variable, const char* underHome) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME counts as "/", giving "/.local/share" for data.
  return std::filesystem::path(home && home[0] ? home : "/") / underHome;
}

}  // namespace

std::filesystem::path dataHome() { return baseDirectory("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path stateHome() { return baseDirectory("XDG_STATE_HOME", ".local/state"); }
std::filesystem::path configHome() { return baseDirectory("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path cacheHome() { return baseDirectory("XDG_CACHE_HOME", ".cache"); }

}  // namespace tavori::linux_platform
