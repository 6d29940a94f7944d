// A temporary folder that stands in for the XDG base directories during one test, so adapter
// tests run on real files without touching the user's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tavori::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavori-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const auto& [variable, folder] : std::map<std::string, std::string>{
             {"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "state"},
             {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}}) {
      const char* old = std::getenv(variable.c_str());
      saved_[variable] = old ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(variable.c_str(), (root_ / folder).c_str(), 1);
    }
  }

  ~TempHome() {
    for (const auto& [variable, value] : saved_) {
      if (value) ::setenv(variable.c_str(), value->c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path state() const { return root_ / "state"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavori::testing
