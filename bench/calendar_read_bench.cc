// "calendar" read of a 366-day window, against `cat` of the same files, side by side: time, and
// peak memory against the size of the reply.
//
//   calendar_read_bench [path/to/TavoriNative] [workers] [scaling]
//
// `workers` is the helper's worker count (TAVORI_NATIVE_WORKERS; default: one per core).
// Without "scaling" the bench reads three stores of 5,000 events in 20 calendars (a fifth of
// them weekly for years, without end): single events spread over twelve years (a calendar with
// history); the same with every single event inside the window (every file must be parsed); and
// the first store with its series begun just before the window, which shows that a read follows
// the window and not the age of each series. Then the history store ten times over (50,000
// events in 200 calendars), and an empty store, whose peak memory is the fixed cost of the
// program. With "scaling", each dimension of a read at 1x and 10x: files, occurrences of an
// event, events in a file, length of a line.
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

Store makeStore(const fs::path& home, int calendars, int firstYear, int lastYear,
                int repeatFirstYear) {
  Store store{home, {}};
  for (int i = 0; i < calendars; ++i) {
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

/// A store of `count` files written by `text(i)`, in one calendar.
template <typename Text>
Store makeFiles(const fs::path& home, int count, Text text) {
  Store store{home, {}};
  fs::path folder = home / "data" / "calendars" / "bench" / "calendar";
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    fs::path path = folder / ("event-" + std::to_string(i) + ".ics");
    std::ofstream(path, std::ios::binary) << text(i);
    store.files.push_back(path);
  }
  grantCalendarAccess(home / "state");
  return store;
}

/// One VEVENT (or more: `more` is put after the first) in a VCALENDAR.
std::string calendarText(int i, const std::string& body, const std::string& more = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:e" +
         std::to_string(i) + "@bench\r\nDTSTAMP:20240101T000000Z\r\n" + body + "END:VEVENT\r\n" +
         more + "END:VCALENDAR\r\n";
}

struct Figures {
  Timing cat, read;
  std::size_t bytes = 0, events = 0;
};

Figures measure(const fs::path& helper, const Store& store, const std::string& workers,
                int repeats = 7) {
  // `cat` of the files, a few thousand at a time: fifty thousand paths overflow one command
  // line.
  std::vector<std::vector<std::string>> cats;
  for (std::size_t i = 0; i < store.files.size(); ++i) {
    if (i % 5000 == 0) cats.push_back({"/bin/cat"});
    cats.back().push_back(store.files[i].string());
  }
  auto cat = [&] {
    Run all;
    for (const auto& arguments : cats) {
      Run one = run(arguments, {});
      all.seconds += one.seconds;
      all.cpuSeconds += one.cpuSeconds;
    }
    return all;
  };
  std::vector<std::string> environment{"XDG_DATA_HOME=" + (store.home / "data").string(),
                                       "XDG_STATE_HOME=" + (store.home / "state").string(),
                                       "TZ=Europe/Berlin"};
  if (!workers.empty()) environment.push_back("TAVORI_NATIVE_WORKERS=" + workers);
  const std::string request =
      R"({"action":"read","start":"2025-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"})";
  Run last;
  Figures figures;
  if (!cats.empty()) figures.cat = median(repeats, cat);
  figures.read = median(repeats, [&] {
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
  std::printf("  peak memory %6.1f MB  %.2fx the reply\n", figures.read.maxRssKiB / 1e3 * 1.024,
              figures.read.maxRssKiB * 1024.0 / static_cast<double>(figures.bytes));
}

/// The read at 1x and 10x of one dimension: the processor time ratio, and the reply's.
void reportScaling(const char* dimension, const Figures& one, const Figures& ten) {
  std::printf("  %-34s cpu %6.3f s -> %6.3f s (x%5.2f), reply x%5.2f\n", dimension,
              one.read.cpuSeconds, ten.read.cpuSeconds, ten.read.cpuSeconds / one.read.cpuSeconds,
              static_cast<double>(ten.bytes) / static_cast<double>(one.bytes));
}

void scaling(const fs::path& helper, const fs::path& base, const std::string& workers) {
  std::printf("scaling: each dimension at 1x and 10x (processor time, medians of 5)\n");
  auto pair = [&](const char* name, auto makeOne, auto makeTen) {
    Store one = makeOne(base / (std::string(name) + "-1")),
          ten = makeTen(base / (std::string(name) + "-10"));
    reportScaling(name, measure(helper, one, workers, 5), measure(helper, ten, workers, 5));
  };
  auto singles = [](int files) {
    return [files](const fs::path& home) {
      return makeFiles(home, files, [](int i) {
        return calendarText(i, "DTSTART:202503" + std::string(i % 28 < 9 ? "0" : "") +
                                   std::to_string(1 + i % 28) +
                                   "T090000Z\r\nDURATION:PT1H\r\nSUMMARY:Single\r\n");
      });
    };
  };
  pair("files (500 -> 5,000 single events)", singles(500), singles(5000));
  // Once a day or ten times a day over the window: 366 or 3,660 occurrences a file.
  auto series = [](const std::string& rule) {
    return [rule](const fs::path& home) {
      return makeFiles(home, 100, [&rule](int i) {
        return calendarText(i, "DTSTART:20250101T000000Z\r\nDURATION:PT30M\r\nRRULE:" + rule +
                                   "\r\nSUMMARY:Often\r\n");
      });
    };
  };
  // Both through the same expansion: a plain daily rule would be counted by a quicker path.
  pair("occurrences (366 -> 3,660 a file)", series("FREQ=DAILY;BYHOUR=0"),
       series("FREQ=DAILY;BYHOUR=0,2,4,6,8,10,12,14,16,18"));
  // A daily series of 20 or 200 days with every occurrence moved, each its own VEVENT.
  auto moved = [](int count) {
    return [count](const fs::path& home) {
      return makeFiles(home, 100, [count](int i) {
        std::string more;
        for (int day = 0; day < count; ++day) {
          date::year_month_day ymd{date::sys_days{date::year{2025} / 1 / 1} + date::days{day}};
          char stamp[16];
          std::snprintf(stamp, sizeof stamp, "%04d%02u%02u", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
          more += "BEGIN:VEVENT\r\nUID:e" + std::to_string(i) +
                  "@bench\r\nDTSTAMP:20240101T000000Z\r\nRECURRENCE-ID:" + stamp +
                  "T090000Z\r\nDTSTART:" + stamp +
                  "T150000Z\r\nDURATION:PT1H\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n";
        }
        return calendarText(i,
                            "DTSTART:20250101T090000Z\r\nDURATION:PT1H\r\nRRULE:FREQ=DAILY;COUNT=" +
                                std::to_string(count) + "\r\n",
                            more);
      });
    };
  };
  pair("events in a file (20 -> 200, all moved)", moved(20), moved(200));
  // Descriptions of 2 KB or 20 KB, folded as writers fold them.
  auto described = [](std::size_t length) {
    return [length](const fs::path& home) {
      std::string text;
      for (std::size_t at = 0; at < length; at += 74)
        text += (at ? "\r\n " : "") + std::string(74, 'x');
      return makeFiles(home, 1000, [&text](int i) {
        return calendarText(
            i, "DTSTART:20250301T090000Z\r\nDURATION:PT1H\r\nDESCRIPTION:" + text + "\r\n");
      });
    };
  };
  pair("line length (2 KB -> 20 KB)", described(2000), described(20000));
}

}  // namespace

int main(int argc, char** argv) {
  tavori::bench::launchIfAsked(argc, argv);
  fs::path helper = helperPath(argc, argv);
  std::string workers = argc > 2 ? argv[2] : "";
  bool scalingOnly = argc > 3 && std::string(argv[3]) == "scaling";
  std::string pattern = (fs::temp_directory_path() / "calendar-read-bench-XXXXXX").string();
  fs::path base = ::mkdtemp(pattern.data());
  std::printf("workers: %s\n", workers.empty() ? "one per core" : workers.c_str());

  if (scalingOnly) {
    scaling(helper, base, workers);
  } else {
    Store history = makeStore(base / "history", 20, 2015, 2026, 2005);
    Store current = makeStore(base / "current", 20, 2025, 2025, 2005);
    Store young = makeStore(base / "young", 20, 2015, 2026, 2024);

    std::printf(
        "5,000 events in 20 calendars, a fifth weekly without end; window 2025-01-01 + 366 "
        "days\n");
    Figures historyFigures = measure(helper, history, workers);
    report("single events over 12 years, series from 2005", historyFigures);
    report("single events all in the window", measure(helper, current, workers));
    Figures youngFigures = measure(helper, young, workers);
    report("single events over 12 years, series from 2024", youngFigures);
    std::printf(
        "series from 2005 vs from 2024, processor time: %.2f (1.00: the age of a series costs "
        "nothing)\n",
        historyFigures.read.cpuSeconds / youngFigures.read.cpuSeconds);
    std::error_code ignored;
    fs::remove_all(base / "current", ignored);
    fs::remove_all(base / "young", ignored);

    Store large = makeStore(base / "large", 200, 2015, 2026, 2005);
    Figures largeFigures = measure(helper, large, workers, 5);
    report("50,000 events in 200 calendars, as the first store", largeFigures);
    Store empty = makeFiles(base / "empty", 0, [](int) { return std::string(); });
    Figures emptyFigures = measure(helper, empty, workers, 5);
    std::printf("empty store: peak memory %.1f MB (the program's fixed cost)\n",
                emptyFigures.read.maxRssKiB / 1e3 * 1.024);
    std::printf("50,000 events: peak memory beyond the fixed cost %.2fx the reply\n",
                (largeFigures.read.maxRssKiB - emptyFigures.read.maxRssKiB) * 1024.0 /
                    static_cast<double>(largeFigures.bytes));
    reportScaling("files (5,000 -> 50,000 events)", historyFigures, largeFigures);
  }

  std::error_code ignored;
  fs::remove_all(base, ignored);
}
