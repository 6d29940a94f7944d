// How the benchmarks start a program: as the host starts the helper (no shell, the request on
// standard input, the reply read from standard output), timed from start to exit, with its
// processor time and its peak memory.
//
// Peak memory is taken from a launcher: a child exec'd straight from a vfork (posix_spawn) of a
// benchmark, or forked from it, counts the benchmark's own resident pages (the replies it has
// kept, say) as its peak, so each measured program is started by a fresh, small copy of the
// benchmark (`--launch`), which reports on file descriptor 3 what its child used. Every
// benchmark's main calls launchIfAsked first.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tavori::bench {

/// When this program was started as the launcher (`--launch PROGRAM ARGS...`): runs PROGRAM as
/// its child and reports its peak memory in KiB, its processor time and its exit status on file
/// descriptor 3, then exits. Otherwise returns.
inline void launchIfAsked(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "--launch") return;
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  ::dprintf(3, "%ld %.6f %d", usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime),
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ::_exit(0);
}

struct Run {
  /// From start to exit, and the processor time (user and system) the program used.
  double seconds = 0, cpuSeconds = 0;
  /// The program's peak resident memory.
  long maxRssKiB = 0;
  std::string output;
  int status = -1;
};

/// Starts `arguments` (no shell) in `folder` (empty: ours) with `environment` before ours,
/// writes `input` to its standard input, reads all of its standard output, and waits for it.
inline Run run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& input = "",
               const std::string& folder = "") {
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
  std::string launcher = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv{launcher.data(), const_cast<char*>("--launch")}, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int in[2], out[2], report[2];
  Run result;
  for (int* ends : {in, out, report})
    if (::pipe2(ends, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, report[1], 3);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  auto start = std::chrono::steady_clock::now();
  pid_t child;
  int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(report[1]);
  if (spawned == 0) {
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
      result.output.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(child, &status, 0);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ssize_t got = ::read(report[0], buffer, sizeof buffer - 1);
    buffer[got > 0 ? got : 0] = '\0';
    std::sscanf(buffer, "%ld %lf %d", &result.maxRssKiB, &result.cpuSeconds, &result.status);
  } else {
    ::close(in[1]);
  }
  ::close(out[0]);
  ::close(report[0]);
  return result;
}

/// The medians of the wall and processor times and the peak memory of `repeats` runs, after one
/// untimed run that warms the caches. Processor time is the steadier figure on a busy machine.
struct Timing {
  double seconds = 0, cpuSeconds = 0;
  long maxRssKiB = 0;
};

template <typename Once>
Timing median(int repeats, Once once) {
  once();
  std::vector<double> wall, cpu;
  std::vector<long> rss;
  for (int i = 0; i < repeats; ++i) {
    Run run = once();
    wall.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
    rss.push_back(run.maxRssKiB);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  std::sort(rss.begin(), rss.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2], rss[rss.size() / 2]};
}

/// The helper named first on the command line, else the one next to the benchmark's own folder
/// (build/TavoriNative for build/bench/x); absolute, since programs may run in other folders.
inline std::filesystem::path helperPath(int argc, char** argv) {
  if (argc > 1) return std::filesystem::absolute(argv[1]);
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "TavoriNative";
}

}  // namespace tavori::bench
