// tamsel-publish: a release engineer's one tool for keys, releases, rollouts and the check of a
// live feed (updater/publish.h). Everything but the wiring to the process is in the library.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "updater/files.h"
#include "updater/publish.h"

namespace {

void writeTo(int fd, std::string_view text) {
  (void)tamsel::writeAll(fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tamsel::publish::Console console{
      .out = [](std::string_view text) { writeTo(STDOUT_FILENO, text); },
      .err = [](std::string_view text) { writeTo(STDERR_FILENO, text); },
      .showsProgress = ::isatty(STDERR_FILENO) == 1,
  };
  return tamsel::publish::run(arguments, console);
}
