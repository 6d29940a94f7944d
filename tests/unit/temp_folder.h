// A folder of a test's own on real disk, removed with everything in it when the test ends.
#pragma once

#include <unistd.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavori::testing {

class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix = "tavori-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
  }

  ~TemporaryFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Give back what a test took away (an unreadable folder), or removing it would fail.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto entry = fs::recursive_directory_iterator(path_, ignored);
         entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
      if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
        fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }

  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `relative` inside the folder, as text.
  std::string at(std::string_view relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tavori::testing
