// Where the Linux adapters keep their data: the XDG base directories, so tests can point them at
// a temporary folder and never touch a user's own.
#pragma once

#include <filesystem>

namespace tavori::linux_platform {

/// $XDG_DATA_HOME, else $HOME/.local/share. A relative value is ignored, as the XDG rules say.
std::filesystem::path dataHome();

/// $XDG_STATE_HOME, else $HOME/.local/state.
std::filesystem::path stateHome();

/// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path configHome();

/// $XDG_CACHE_HOME, else $HOME/.cache.
std::filesystem::path cacheHome();

}  // namespace tavori::linux_platform
