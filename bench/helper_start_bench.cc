// How much a trivial command costs over starting a process at all: runs the built helper with
// "contacts-permission" and /bin/true the same way, side by side, and prints the ratio.
//
//   build/bench/helper_start_bench [runs]        (target: ratio <= 3)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

/// Spawns `program` with `argument`, the request on a pipe and stdout on /dev/null; waits.
void runOnce(const char* program, const char* argument) {
  int input[2];
  if (::pipe(input) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t child;
  if (posix_spawn(&child, program, &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  (void)!::write(input[1], "{}", 2);
  ::close(input[1]);
  int status;
  ::waitpid(child, &status, 0);
}

double secondsFor(int runs, const char* program, const char* argument) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) runOnce(program, argument);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // /bin/true exits without reading its request
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::string helper =
      (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "TavoriNative")
          .string();
  // A private state folder: the command reads the (missing) platform state file there.
  char folder[] = "/tmp/tavori-bench-XXXXXX";
  ::setenv("XDG_STATE_HOME", ::mkdtemp(folder), 1);

  runOnce(helper.c_str(), "contacts-permission");  // warm the page cache for both
  runOnce("/bin/true", "contacts-permission");
  // Interleave rounds so that drifting machine load hits both sides alike.
  double helperTime = 0, trueTime = 0;
  for (int round = 0; round < 5; ++round) {
    helperTime += secondsFor(runs / 5, helper.c_str(), "contacts-permission");
    trueTime += secondsFor(runs / 5, "/bin/true", "contacts-permission");
  }
  std::printf("contacts-permission: %.3f ms per run\n", helperTime / runs * 1e3);
  std::printf("/bin/true:           %.3f ms per run\n", trueTime / runs * 1e3);
  std::printf("ratio:               %.2f (target <= 3)\n", helperTime / trueTime);
  ::rmdir(folder);
}
