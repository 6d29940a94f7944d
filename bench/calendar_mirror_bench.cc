// What one "calendar-mirror" operation costs as the product calendar grows: create, update and
// delete against product calendars of 10 and of 10,000 events, side by side, with the ratio.
//
//   build/bench/calendar_mirror_bench [TavoriNative [rounds]]   (target: ratio <= 1.2)
//
// Each operation is measured twice: running the built helper as the host does (process start
// included; wall and processor time), and calling the mirror in the library, which shows the
// store's own share undiluted by the start. Rounds alternate between the two stores so that
// drifting machine load hits both alike; every figure is a median.
#include <cstdlib>
#include <functional>

#include "bench/calendar_bench_support.h"
#include "native/calendar/mirror.h"
#include "native/core/zone.h"
#include "native/linux/linux_platform.h"

namespace tavori::bench {
namespace {

struct GrantedAccess : PrivacyAuthority {
  AuthorizationStatus status(PrivacyService) override { return AuthorizationStatus::authorized; }
  void requestAccess(PrivacyService, std::function<void()> completion) override { completion(); }
};

/// A data and a state folder with full access and a product calendar of `events` events.
struct Home {
  fs::path data, state;
  int events;
};

Home makeHome(const fs::path& root, int events) {
  Home home{root / "data", root / "state", events};
  writeCalendar(home.data / "calendars",
                {.folder = "tavori", .title = "Tavori!", .events = events, .repeatEvery = 5});
  grantCalendarAccess(home.state);
  return home;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "calendar_mirror_bench: %s\n", why.c_str());
  std::exit(1);
}

Json request(const char* action, const std::string& id) {
  Json object = {{"action", action}};
  if (!id.empty()) object["id"] = id;
  if (std::string(action) != "delete") {
    object["event"] = {
        {"title", "Mirrored"},
        {"start_time", "2025-03-04T08:30:00Z"},
        {"end_time", "2025-03-04T09:30:00Z"},
        {"timezone", "Europe/Berlin"},
        {"location", "Room 4"},
        {"reminder", 15},
        {"recurrence", {{"repeat", "weekly"}, {"weekdays", {"tue"}}, {"occurrences", 10}}}};
  }
  return object;
}

/// One operation's reply, and its wall and processor seconds (processor: helper runs only).
using Operation = std::function<Run(const Home&, const Json&)>;

Run callLibrary(const Home& home, const Json& body) {
  ::setenv("XDG_DATA_HOME", home.data.c_str(), 1);
  GrantedAccess access;
  auto start = steady_clock::now();
  auto outcome = mirrorCalendar(mirrorRequest(body), access, linux_platform::openVdirCalendarStore,
                                currentZone());
  Run result;
  result.seconds = duration<double>(steady_clock::now() - start).count();
  if (outcome) result.output = outcome->dump();
  else fail("the mirror failed: " + localizedDescription(outcome.error()));
  return result;
}

Operation helperRuns(const fs::path& helper) {
  return [helper](const Home& home, const Json& body) {
    Run result = run({helper.string(), "calendar-mirror"},
                     {"XDG_DATA_HOME=" + home.data.string(),
                      "XDG_STATE_HOME=" + home.state.string(), "TZ=Europe/Berlin"},
                     body.dump());
    if (result.status != 0 || result.output.find("\"error\"") != std::string::npos)
      fail("the helper replied " + result.output);
    return result;
  };
}

struct Samples {
  std::vector<double> wall[3], cpu[3];
};

/// Creates, updates and deletes one event.
void cycle(const Operation& operation, const Home& home, Samples& samples) {
  Run created = operation(home, request("create", ""));
  std::string id = Json::parse(created.output).at("id");
  Run updated = operation(home, request("update", id));
  Run deleted = operation(home, request("delete", id));
  const Run* runs[] = {&created, &updated, &deleted};
  for (int i = 0; i < 3; ++i) {
    samples.wall[i].push_back(runs[i]->seconds);
    samples.cpu[i].push_back(runs[i]->cpuSeconds);
  }
}

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* title, const Operation& operation, const Home& small, const Home& large,
            int rounds, bool withCpu) {
  Samples warm, smallSamples, largeSamples;
  cycle(operation, small, warm);
  cycle(operation, large, warm);
  for (int round = 0; round < rounds; ++round) {
    cycle(operation, small, smallSamples);
    cycle(operation, large, largeSamples);
  }
  std::printf("\n%s, median of %d, ms per operation\n", title, rounds);
  std::printf("  %-7s %9d %9d %7s", "", small.events, large.events, "ratio");
  if (withCpu) std::printf("   cpu %5d %9d %7s", small.events, large.events, "ratio");
  std::printf("\n");
  const char* names[] = {"create", "update", "delete"};
  for (int i = 0; i < 3; ++i) {
    double a = medianOf(smallSamples.wall[i]), b = medianOf(largeSamples.wall[i]);
    std::printf("  %-7s %9.3f %9.3f %7.2f", names[i], a * 1e3, b * 1e3, b / a);
    if (withCpu) {
      double c = medianOf(smallSamples.cpu[i]), d = medianOf(largeSamples.cpu[i]);
      std::printf("   %9.3f %9.3f %7.2f", c * 1e3, d * 1e3, d / c);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace tavori::bench

int main(int argc, char** argv) {
  tavori::bench::launchIfAsked(argc, argv);
  using namespace tavori::bench;
  fs::path helper = helperPath(argc, argv);
  int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  ::setenv("TZ", "Europe/Berlin", 1);

  char folder[] = "/tmp/tavori-mirror-bench-XXXXXX";
  if (!::mkdtemp(folder)) fail("no temporary folder");
  Home small = makeHome(fs::path(folder) / "small", 10);
  Home large = makeHome(fs::path(folder) / "large", 10000);

  report("helper runs as the host starts them", helperRuns(helper), small, large, rounds, true);
  report("library calls", callLibrary, small, large, rounds * 5, false);
  std::printf("\ntarget: ratio <= 1.2\n");

  fs::remove_all(folder);
}
