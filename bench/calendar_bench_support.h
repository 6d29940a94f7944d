// Shared by the calendar benchmarks: stores of generated events, written exactly as the store
// writes them (but without its fsync, so that thousands of files take seconds), and a runner
// that starts a program as the host starts the helper and times it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "native/linux/file_calendar_identifier.h"
#include "native/linux/ical_event.h"

extern char** environ;

namespace tavori::bench {

namespace fs = std::filesystem;
using namespace std::chrono;

/// One calendar of generated events in the folder `root/source/folder`.
struct GeneratedCalendar {
  std::string source = "bench";
  std::string folder;
  std::string title;
  int events = 0;
  /// Every n-th event repeats weekly without end (0: none does).
  int repeatEvery = 0;
  /// Single events start on a random day of these years; repeating ones in `repeatYears`.
  int firstYear = 2015, lastYear = 2026;
  int repeatFirstYear = 2005, repeatLastYear = 2024;
  unsigned seed = 1;
};

struct WrittenCalendar {
  /// The calendar's identifier in the store, and each event's.
  std::string identifier;
  std::vector<std::string> eventIdentifiers;
  std::vector<fs::path> files;
};

inline Instant randomDay(std::mt19937& random, int firstYear, int lastYear) {
  date::sys_days first = date::year{firstYear} / date::January / 1;
  date::sys_days last = date::year{lastYear} / date::December / 31;
  std::uniform_int_distribution<long> day(0, (last - first).count());
  return Instant{first + date::days{day(random)}};
}

/// Writes the calendar folder, its displayname and its event files. Most events are bound to
/// Europe/Berlin, some float, some last all day; some have a place, notes or a reminder.
inline WrittenCalendar writeCalendar(const fs::path& root, const GeneratedCalendar& shape) {
  const date::time_zone& berlin = *date::locate_zone("Europe/Berlin");
  fs::path folder = root / shape.source / shape.folder;
  fs::create_directories(folder);
  std::ofstream(folder / "displayname") << shape.title;
  WrittenCalendar written;
  written.identifier = linux_platform::encodeIdentifier({shape.source, shape.folder});
  std::mt19937 random(shape.seed);
  Instant now = floor<milliseconds>(system_clock::now());
  for (int i = 0; i < shape.events; ++i) {
    bool repeats = shape.repeatEvery > 0 && i % shape.repeatEvery == 0;
    Event event;
    event.title = "Event " + std::to_string(i) + " of " + shape.title;
    Instant day = repeats ? randomDay(random, shape.repeatFirstYear, shape.repeatLastYear)
                          : randomDay(random, shape.firstYear, shape.lastYear);
    int kind = static_cast<int>(random() % 10);
    event.allDay = kind == 0;
    if (kind >= 3) event.timeZone = "Europe/Berlin";
    event.startDate = day + hours{8 + static_cast<int>(random() % 9)} +
                      minutes{30 * static_cast<int>(random() % 2)};
    if (event.allDay)
      event.startDate =
          Instant{berlin.to_sys(date::local_days{floor<date::days>(day).time_since_epoch()})};
    event.endDate = event.startDate + (event.allDay ? hours{24} : minutes{60});
    if (random() % 3 == 0) event.location = "Room " + std::to_string(random() % 100);
    if (random() % 4 == 0)
      event.notes = "Agenda:\n1. Numbers\n2. Plans, and whatever else comes up.";
    if (random() % 2 == 0) event.alarms = {{-900}};
    if (repeats) {
      RecurrenceRule weekly;
      weekly.frequency = RecurrenceFrequency::weekly;
      event.recurrenceRules = {weekly};
    }
    std::string name = "event-" + std::to_string(shape.seed) + "-" + std::to_string(i);
    linux_platform::EventFile file = linux_platform::EventFile::create(name + "@bench", berlin);
    file.write(event, now);
    fs::path path = folder / (name + ".ics");
    std::ofstream(path, std::ios::binary) << file.text();
    written.files.push_back(path);
    written.eventIdentifiers.push_back(
        linux_platform::encodeIdentifier({shape.source, shape.folder, name}));
  }
  return written;
}

/// Grants the helper full calendar access in the simulated platform's state under `stateHome`.
inline void grantCalendarAccess(const fs::path& stateHome) {
  fs::create_directories(stateHome / "tavori-native");
  std::ofstream(stateHome / "tavori-native" / "platform.json")
      << R"({"privacy":{"calendar":{"status":3}}})";
}

struct Run {
  /// From start to exit, and the processor time (user and system) the program used.
  double seconds = 0, cpuSeconds = 0;
  std::string output;
  int status = -1;
};

/// Starts `arguments` (no shell) with `environment` added to ours, writes `input` to its
/// standard input, reads all of its standard output, and times it from start to exit.
inline Run run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& input = "") {
  std::vector<std::string> variables = environment;
  for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int in[2], out[2];
  Run result;
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  auto start = steady_clock::now();
  pid_t child;
  int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned == 0) {
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buffer[1 << 16];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
      result.output.append(buffer, got);
    result.seconds = duration<double>(steady_clock::now() - start).count();
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  } else {
    ::close(in[1]);
  }
  ::close(out[0]);
  if (result.seconds == 0) result.seconds = duration<double>(steady_clock::now() - start).count();
  return result;
}

/// The medians of the wall and processor times of `repeats` runs, after one untimed run that
/// warms the caches. Processor time is the steadier figure on a busy machine.
struct Timing {
  double seconds = 0, cpuSeconds = 0;
};

template <typename Once>
Timing median(int repeats, Once once) {
  once();
  std::vector<double> wall, cpu;
  for (int i = 0; i < repeats; ++i) {
    Run run = once();
    wall.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

/// The helper next to the benchmark's own folder (build/TavoriNative for build/bench/x).
inline fs::path helperPath(int argc, char** argv) {
  if (argc > 1) return argv[1];
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "TavoriNative";
}

}  // namespace tavori::bench
