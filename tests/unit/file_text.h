// Whole-file reads and writes for tests that set up and inspect stores on real files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"

namespace tavori::testing {

/// The file's content, or nullopt when it cannot be read for any reason.
inline std::optional<std::string> fileText(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

/// Replaces the file's content as the stores do; false when that fails.
inline bool writeText(const std::filesystem::path& path, std::string_view text) {
  return replaceFile(path, text).ok();
}

}  // namespace tavori::testing
