/*
 * Resolves each base directory from its own variable, else from a fixed path under the home
 * folder, with an empty path passed on when no home is found.
 */
#include "common/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tavori {

namespace {

std::filesystem::path baseDirectory(const Environment& getenv, const char* variable,
                                    const char* underHome) {
  if (const char* value = getenv(variable); value && value[0] == '/') return value;
  std::filesystem::path home = homeFolder(getenv);
  // Joined to an empty home, .config would become a path relative to the working directory.
  return home.empty() ? home : home / underHome;
}

}  // namespace

const char* processEnvironment(const char* name) { return std::getenv(name); }

std::filesystem::path homeFolder(const Environment& getenv) {
  if (const char* home = getenv("HOME"); home && home[0] == '/') return home;
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry;
  passwd* found = nullptr;
  // The error comes as the return value, not in errno; ERANGE means the entry's strings did not
  // fit, so 16384 bytes grow to 32768 and the lookup repeats.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(2 * buffer.size());
  // No matching entry leaves found null. pw_dir points into buffer, so the returned path takes its
  // copy here.
  if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
  return {};
}

std::filesystem::path dataHome(const Environment& getenv) {
  return baseDirectory(getenv, "XDG_DATA_HOME", ".local/share");
}
std::filesystem::path stateHome(const Environment& getenv) {
  return baseDirectory(getenv, "XDG_STATE_HOME", ".local/state");
}
std::filesystem::path configHome(const Environment& getenv) {
  return baseDirectory(getenv, "XDG_CONFIG_HOME", ".config");
}
std::filesystem::path cacheHome(const Environment& getenv) {
  return baseDirectory(getenv, "XDG_CACHE_HOME", ".cache");
}

}  // namespace tavori
