// The framework's settings for the host application, and where they and its files live.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "updater/errors.h"

namespace tamsel {

/// Length of a raw Ed25519 public key.
inline constexpr std::size_t publicKeyLength = 32;

struct Settings {
  /// Build version of the installed application, compared with the feed's releases.
  std::string version;
  bool automaticallyChecksForUpdates = false;
  /// Absolute path of the file that an installation replaces.
  std::string installationTarget;
  /// Raw Ed25519 key (32 bytes) that every release's archive must be signed with.
  std::string publicKey;
  /// The longest a feed transfer may take; also each archive transfer's allowance for
  /// connecting before its size counts (see archiveTimeLimit).
  std::chrono::seconds feedTimeLimit{180};
  /// The slowest average rate, in bytes per second, at which an archive may arrive.
  std::uint64_t minimumDownloadRate = 16 * 1024;
};

/// The longest the transfer of an archive of `size` bytes may take: the feed's time limit plus
/// `size` at the minimum download rate (rounded up to the millisecond).
std::chrono::milliseconds archiveTimeLimit(const Settings& settings, std::uint64_t size);

/// Reads a settings document: a JSON object with "version" (a valid build version),
/// "installationTarget" (an absolute path), "publicKey" (base64 of the 32-byte raw Ed25519
/// key) and optionally "automaticallyChecksForUpdates" (true or false; false when absent),
/// "feedTimeLimit" (whole seconds, 1 to 86400) and "minimumDownloadRate" (whole bytes per
/// second, at least 1).
/// Unknown keys are ignored. Anything missing or of the wrong type is an `invalidSettings`
/// error naming the key (never its value).
Expected<Settings> parseSettings(std::string_view text);

/// Reads and parses the settings file at `path`.
Expected<Settings> loadSettings(const std::string& path);

/// True when `url` is an absolute `http` or `https` URL with a host, or a `file` URL with an
/// absolute path, with nothing a URL may not contain (spaces, control characters).
bool isSupportedURL(std::string_view url);

/// True when `url`, a supported URL, is a `file` URL.
bool isFileURL(std::string_view url);

/// Where the framework keeps its files, worked out from the environment once.
struct Paths {
  std::string settingsFile;   ///< $TAMSEL_SETTINGS, else $XDG_CONFIG_HOME/tamsel/settings.json
  std::string stagingFolder;  ///< $XDG_CACHE_HOME/tamsel/staging
  std::string installedFile;  ///< $XDG_STATE_HOME/tamsel/installed.json
  std::string rolloutFile;    ///< $XDG_STATE_HOME/tamsel/rollout.json
};

/// Works out the paths from environment variables read through `getenv` (XDG base
/// directories: a relative or empty value is ignored and the folder under $HOME is used).
/// A path that cannot be worked out (no usable variable and no absolute $HOME) is empty.
Paths pathsFromEnvironment(const std::function<const char*(const char*)>& getenv);

}  // namespace tamsel
