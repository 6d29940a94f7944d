// Where both deliverables keep their files: the XDG base directories, so tests can point them at
// a temporary folder and never touch a user's own.
#pragma once

#include <filesystem>
#include <functional>

namespace tavori {

/// Looks up an environment variable; null when it is not set. Tests pass their own.
using Environment = std::function<const char*(const char*)>;

/// The process's own environment.
const char* processEnvironment(const char* name);

/// The user's home folder: $HOME when it is an absolute path, else the home folder the password
/// database gives the real user. Empty when neither names one: then there is nowhere to keep
/// anything, rather than somewhere under "/".
std::filesystem::path homeFolder(const Environment& getenv = processEnvironment);

/// $XDG_DATA_HOME, else ~/.local/share. A relative or empty value is ignored, as the XDG rules
/// say. Empty when there is no home folder to fall back on; so are the three below.
std::filesystem::path dataHome(const Environment& getenv = processEnvironment);

/// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome(const Environment& getenv = processEnvironment);

/// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome(const Environment& getenv = processEnvironment);

/// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome(const Environment& getenv = processEnvironment);

}  // namespace tavori
