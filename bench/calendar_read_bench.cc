// "calendar" read of a 366-day window over 5,000 events in 20 calendars (a fifth of them
// weekly for years, without end), against `cat` of the same files, side by side.
//
//   calendar_read_bench [path/to/TavoriNative]
//
// Three stores: single events spread over twelve years (a calendar with history); the same
// with every single event inside the window (every file must be parsed); and the first store
// with its series begun just before the window, which shows that a read follows the window and
// not the age of each series.
#include <cstdlib>
#include <iostream>

#include "bench/calendar_bench_support.h"

using namespace tavori;
using namespace tavori::bench;

namespace {

struct Store {
  fs::path home;
  std::vector<fs::path> files;
};

Store makeStore(const fs::path& home, int firstYear, int lastYear, int repeatFirstYear) {
  Store store{home, {}};
  for (int i = 0; i < 20; ++i) {
    GeneratedCalendar shape;
    shape.folder = "calendar-" + std::to_string(i);
    shape.title = "Calendar " + std::to_string(i);
    shape.events = 250;
    shape.repeatEvery = 5;
    shape.firstYear = firstYear;
    shape.lastYear = lastYear;
    shape.repeatFirstYear = repeatFirstYear;
    shape.repeatLastYear = 2024;
    shape.seed = static_cast<unsigned>(i + 1);
    WrittenCalendar written = writeCalendar(home / "data" / "calendars", shape);
    store.files.insert(store.files.end(), written.files.begin(), written.files.end());
  }
  grantCalendarAccess(home / "state");
  return store;
}

struct Figures {
  Timing cat, read;
  std::size_t bytes, events;
};

Figures measure(const fs::path& helper, const Store& store) {
  std::vector<std::string> cat{"/bin/cat"};
  for (const fs::path& file : store.files) cat.push_back(file.string());
  std::vector<std::string> environment{"XDG_DATA_HOME=" + (store.home / "data").string(),
                                       "XDG_STATE_HOME=" + (store.home / "state").string(),
                                       "TZ=Europe/Berlin"};
  const std::string request =
      R"({"action":"read","start":"2025-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"})";
  Run last;
  Figures figures{};
  figures.cat = median(7, [&] { return run(cat, {}); });
  figures.read = median(7, [&] {
    last = run({helper.string(), "calendar"}, environment, request);
    return last;
  });
  figures.bytes = last.output.size();
  for (std::size_t at = 0; (at = last.output.find("\"all_day\"", at)) != std::string::npos; ++at)
    ++figures.events;
  if (last.status != 0 || last.output.rfind("{\"events\":[", 0) != 0)
    std::cerr << "unexpected reply: " << last.output.substr(0, 200) << "\n";
  return figures;
}

void report(const char* name, const Figures& figures) {
  std::printf("%s (%zu events, %.1f MB reply)\n", name, figures.events, figures.bytes / 1e6);
  std::printf("  wall: cat %6.3f s  read %6.3f s  ratio %5.2f\n", figures.cat.seconds,
              figures.read.seconds, figures.read.seconds / figures.cat.seconds);
  std::printf("  cpu:  cat %6.3f s  read %6.3f s  ratio %5.2f\n", figures.cat.cpuSeconds,
              figures.read.cpuSeconds, figures.read.cpuSeconds / figures.cat.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path helper = helperPath(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "calendar-read-bench-XXXXXX").string();
  fs::path base = ::mkdtemp(pattern.data());

  Store history = makeStore(base / "history", 2015, 2026, 2005);
  Store current = makeStore(base / "current", 2025, 2025, 2005);
  Store young = makeStore(base / "young", 2015, 2026, 2024);

  std::printf(
      "5,000 events in 20 calendars, a fifth weekly without end; window 2025-01-01 + 366 days\n");
  Figures historyFigures = measure(helper, history);
  report("single events over 12 years, series from 2005", historyFigures);
  report("single events all in the window", measure(helper, current));
  Figures youngFigures = measure(helper, young);
  report("single events over 12 years, series from 2024", youngFigures);
  std::printf(
      "series from 2005 vs from 2024, processor time: %.2f (1.00: the age of a series costs "
      "nothing)\n",
      historyFigures.read.cpuSeconds / youngFigures.read.cpuSeconds);

  std::error_code ignored;
  fs::remove_all(base, ignored);
}
