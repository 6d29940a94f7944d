// Setting up a test's files on real disk, around the code under test rather than through it.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavori::testing {

/// Makes `path` hold exactly `bytes`, making its folders first. A file a test could not set up
/// throws, so the test fails there instead of checking what an absent file does.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw std::runtime_error("could not write the test file " + path.string());
}

}  // namespace tavori::testing
