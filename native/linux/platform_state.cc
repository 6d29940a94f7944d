#include "native/linux/platform_state.h"

#include "native/linux/atomic_file.h"
#include "native/linux/xdg.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

fs::path platformStateFile() { return stateHome() / "tavori-native" / "platform.json"; }

namespace {

/// nullopt when the file exists but does not hold an object; the empty object when it is missing.
std::optional<Json> parseState(const fs::path& file) {
  std::optional<std::string> text = readFile(file);
  if (!text) return Json::object();
  Json state = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;
  return state;
}

}  // namespace

Json readPlatformState() { return parseState(platformStateFile()).value_or(Json::object()); }

bool updatePlatformState(const std::function<void(Json&)>& change) {
  fs::path file = platformStateFile();
  FileLock lock(file.parent_path() / ".platform.lock");
  std::optional<Json> state = parseState(file);
  if (!state) return false;
  change(*state);
  return writeFileAtomically(file, state->dump(2) + "\n");
}

}  // namespace tavori::linux_platform
