// What one "calendar-mirror" operation costs as the product calendar grows: create, update and
// delete against product calendars of 10 and of 10,000 events, side by side, with the ratio.
//
//   build/bench/calendar_mirror_bench [rounds] [large]   (target: ratio <= 1.2)
//
// Both stores live in a temporary folder and are filled through the mirror itself. Each
// operation is measured twice: running the built helper as the host does (process start
// included), and calling the mirror in the library (the store's own share, undiluted).
// Rounds alternate between the two stores so that drifting machine load hits both alike; the
// figures are medians.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "native/calendar/mirror.h"
#include "native/desktop/desktop.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct GrantedAccess : tavori::PrivacyAuthority {
  long long status(tavori::PrivacyService) override { return tavori::fullAccess; }
  void requestAccess(tavori::PrivacyService, std::function<void()> completion) override {
    completion();
  }
};

/// One store: its own data and state folders.
struct Home {
  fs::path root;
  fs::path data() const { return root / "data"; }
  fs::path state() const { return root / "state"; }
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "calendar_mirror_bench: %s\n", why.c_str());
  std::exit(1);
}

Home makeHome(const fs::path& root) {
  Home home{root};
  fs::create_directories(home.data() / "calendars" / "local");
  std::ofstream(home.data() / "calendars" / "local" / "source.json")
      << R"({"type":"local","title":"On My Mac"})";
  fs::create_directories(home.state() / "tavori-native");
  std::ofstream(home.state() / "tavori-native" / "platform.json")
      << R"({"privacy":{"calendar":{"status":3}}})";
  return home;
}

void enter(const Home& home) {
  ::setenv("XDG_DATA_HOME", home.data().c_str(), 1);
  ::setenv("XDG_STATE_HOME", home.state().c_str(), 1);
}

tavori::Json eventObject(int number) {
  return {{"title", "Event " + std::to_string(number)},
          {"start_time", "2025-03-04T08:30:00Z"},
          {"end_time", "2025-03-04T09:30:00Z"},
          {"timezone", "Europe/Berlin"},
          {"location", "Room 4"},
          {"reminder", 15},
          {"recurrence", {{"repeat", "weekly"}, {"weekdays", {"tue"}}, {"occurrences", 10}}}};
}

tavori::Json request(const char* action, const std::string& id, int number) {
  tavori::Json object = {{"action", action}};
  if (!id.empty()) object["id"] = id;
  if (std::string(action) != "delete") object["event"] = eventObject(number);
  return object;
}

/// The mirror called in this process, as the helper's dispatcher calls it.
std::string callLibrary(const Home& home, const tavori::Json& body) {
  enter(home);
  GrantedAccess access;
  auto outcome = tavori::mirrorCalendar(body, access, tavori::desktop::openCalendarStore);
  if (const auto* result = std::get_if<tavori::Json>(&outcome)) return result->dump();
  fail("the mirror failed: " +
       tavori::localizedDescription(std::get<tavori::MirrorError>(outcome)));
}

/// The built helper run as the host runs it: command word, request on stdin, reply on stdout.
std::string runHelper(const std::string& helper, const Home& home, const tavori::Json& body) {
  int input[2], output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string data = "XDG_DATA_HOME=" + home.data().string();
  std::string state = "XDG_STATE_HOME=" + home.state().string();
  std::string homeVariable = "HOME=" + home.root.string();
  char tz[] = "TZ=Europe/Berlin";
  char* envp[] = {data.data(), state.data(), homeVariable.data(), tz, nullptr};
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>("calendar-mirror"), nullptr};
  pid_t child;
  if (posix_spawn(&child, helper.c_str(), &actions, nullptr, argv, envp) != 0) fail("spawn");
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  std::string text = body.dump();
  (void)!::write(input[1], text.data(), text.size());
  ::close(input[1]);
  std::string reply;
  char buffer[4096];
  for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(count));
  ::close(output[0]);
  int status;
  ::waitpid(child, &status, 0);
  if (reply.find("\"error\"") != std::string::npos) fail("the helper replied " + reply);
  return reply;
}

using Operation = std::function<std::string(const Home&, const tavori::Json&)>;

/// Times one create, update and delete; adds the seconds of each to `times`.
void cycle(const Operation& run, const Home& home, int number, std::vector<double> (&times)[3]) {
  auto start = Clock::now();
  std::string id = tavori::Json::parse(run(home, request("create", "", number)))["id"];
  auto created = Clock::now();
  run(home, request("update", id, number + 1));
  auto updated = Clock::now();
  run(home, request("delete", id, 0));
  auto deleted = Clock::now();
  times[0].push_back(std::chrono::duration<double>(created - start).count());
  times[1].push_back(std::chrono::duration<double>(updated - created).count());
  times[2].push_back(std::chrono::duration<double>(deleted - updated).count());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* title, const Operation& run, const Home& small, const Home& large,
            int smallSize, int largeSize, int rounds) {
  std::vector<double> smallTimes[3], largeTimes[3];
  cycle(run, small, 0, smallTimes);  // warm the page cache on both sides
  cycle(run, large, 0, largeTimes);
  for (auto& list : smallTimes) list.clear();
  for (auto& list : largeTimes) list.clear();
  for (int round = 0; round < rounds; ++round) {
    cycle(run, small, round, smallTimes);
    cycle(run, large, round, largeTimes);
  }
  std::printf("\n%s, median of %d (ms per operation)\n", title, rounds);
  std::printf("  %-8s %12d %12d %8s\n", "", smallSize, largeSize, "ratio");
  const char* names[] = {"create", "update", "delete"};
  for (int i = 0; i < 3; ++i) {
    double a = median(smallTimes[i]), b = median(largeTimes[i]);
    std::printf("  %-8s %12.3f %12.3f %8.2f\n", names[i], a * 1e3, b * 1e3, b / a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  int largeSize = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int smallSize = 10;
  std::string helper =
      (fs::canonical("/proc/self/exe").parent_path().parent_path() / "TavoriNative").string();
  ::setenv("TZ", "Europe/Berlin", 1);

  char folder[] = "/tmp/tavori-mirror-bench-XXXXXX";
  if (!::mkdtemp(folder)) fail("mkdtemp");
  Home small = makeHome(fs::path(folder) / "small");
  Home large = makeHome(fs::path(folder) / "large");

  auto fillStart = Clock::now();
  for (int i = 0; i < smallSize; ++i) callLibrary(small, request("create", "", i));
  for (int i = 0; i < largeSize; ++i) callLibrary(large, request("create", "", i));
  std::printf("filled product calendars of %d and %d events in %.1f s\n", smallSize, largeSize,
              std::chrono::duration<double>(Clock::now() - fillStart).count());

  report(
      "helper runs",
      [&](const Home& home, const tavori::Json& body) { return runHelper(helper, home, body); },
      small, large, smallSize, largeSize, rounds);
  report("library calls", callLibrary, small, large, smallSize, largeSize, rounds * 4);
  std::printf("\ntarget: ratio <= 1.2\n");

  fs::remove_all(folder);
}
