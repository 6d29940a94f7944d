// Shared by the calendar benchmarks: stores of generated events, written exactly as the store
// writes them (but without its fsync, so that thousands of files take seconds).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "native/linux/ical/ical_event.h"
#include "native/linux/vdir/file_calendar_identifier.h"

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
    linux_platform::CalendarObject file =
        linux_platform::CalendarObject::create(name + "@bench", berlin);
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

}  // namespace tavori::bench
