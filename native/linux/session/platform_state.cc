#include "native/linux/session/platform_state.h"

#include "common/files.h"
#include "common/xdg.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

namespace {

/// A state file is a few hundred bytes; anything near this size is not one.
constexpr std::size_t stateSizeLimit = 1 << 20;

/// The file's object; the empty object when it is missing; nullopt when something is there
/// that does not hold an object, or that cannot be read.
std::optional<Json> parseState(const fs::path& file) {
  if (file.empty()) return Json::object();
  Expected<std::string, FileError> text = readFile(file, stateSizeLimit);
  if (!text) {
    if (text.error().missing()) return Json::object();
    return std::nullopt;
  }
  Json state = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;
  return state;
}

}  // namespace

fs::path platformStateFile() {
  fs::path home = stateHome();
  return home.empty() ? home : home / "tavori-native" / "platform.json";
}

Json readPlatformState() { return parseState(platformStateFile()).value_or(Json::object()); }

bool updatePlatformState(const std::function<void(Json&)>& change) {
  fs::path file = platformStateFile();
  if (file.empty()) return false;
  fs::path folder = file.parent_path();
  if (!makeFolders(folder, 0777)) return false;
  Expected<FileLock, FileError> lock = FileLock::acquire(folder / ".platform.lock");
  if (!lock) return false;
  // Whatever a killed run left half-written is ours, and old enough to be no one's now.
  removeStaleTemporaries(folder);
  std::optional<Json> state = parseState(file);
  if (!state) return false;
  change(*state);
  return replaceFile(file, state->dump(2) + "\n").ok();
}

}  // namespace tavori::linux_platform
