// A temporary folder that stands in for the XDG base directories during one test, so adapter
// tests run on real files without touching the user's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "unit/temp_folder.h"

namespace tavori::testing {

class TempHome {
 public:
  TempHome() {
    for (const auto& [variable, folder] :
         std::map<std::string, std::string>{{"XDG_DATA_HOME", "data"},
                                            {"XDG_STATE_HOME", "state"},
                                            {"XDG_CONFIG_HOME", "config"},
                                            {"XDG_CACHE_HOME", "cache"}}) {
      const char* old = std::getenv(variable.c_str());
      saved_[variable] = old ? std::optional<std::string>(old) : std::nullopt;
      ::setenv(variable.c_str(), (folder_.path() / folder).c_str(), 1);
    }
  }

  ~TempHome() {
    for (const auto& [variable, value] : saved_) {
      if (value) ::setenv(variable.c_str(), value->c_str(), 1);
      else ::unsetenv(variable.c_str());
    }
  }

  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return folder_.path(); }
  std::filesystem::path data() const { return folder_.path() / "data"; }
  std::filesystem::path state() const { return folder_.path() / "state"; }

 private:
  TemporaryFolder folder_{"tavori-home"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavori::testing
