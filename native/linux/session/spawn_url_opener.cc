#include "native/linux/session/spawn_url_opener.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace tavori::linux_platform {

void SpawnUrlOpener::open(const std::string& url) {
  // The opener gets none of our standard streams: whatever it prints must not reach the host,
  // and a handler that lives on must not hold the host's pipe open after we have replied.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child;
  posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace tavori::linux_platform
