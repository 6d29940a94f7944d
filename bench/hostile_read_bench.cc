// "calendar" read of a 366-day window over a calendar of 500 ordinary events with one hostile
// file beside them, for each kind of hostile file: how long the whole read takes against the
// target of 2 s, and whether the reply still holds every ordinary event. The target is judged
// on processor time: on a shared machine the wall time mostly measures the neighbours.
//
//   hostile_read_bench [path/to/TavoriNative]
//
// The budgets a file is read within are in native/linux/ical/ical_limits.h; the files here sit far
// past them, or (the rows marked "inside") just within, where they must be read in full.
//
// Then the per-file bound over a generated family of rules that match rarely or never: every
// combination of BYMONTH=2, BYMONTHDAY=29 or -1, BYYEARDAY=366 or -366, BYWEEKNO=53 or -53,
// BYSETPOS=-1 and BYDAY=MO or -53MO in each frequency from daily to yearly, with no times of day,
// every minute, every second, every second and the leap second (60), or the first and last
// seconds of the day (0 and 23, 0 and 59, 0, 59 and 60), with and without COUNT, in an event and
// in a VTIMEZONE's observance that a plain event uses: each file parsed and read through the same
// window in this process, its processor time against the target of 1 s. `--rare [FREQUENCY]`
// reads the family alone (of one frequency).
#include <time.h>

#include <cstdlib>
#include <iostream>

#include "bench/calendar_bench_support.h"
#include "native/linux/ical/ical_limits.h"

using namespace tavori;
using namespace tavori::bench;
using linux_platform::IcalLimits;

namespace {

std::string numbers(int below) {
  std::string list;
  for (int i = 0; i < below; ++i) list += (i ? "," : "") + std::to_string(i);
  return list;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  all.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

std::string eventFile(std::string_view lines, std::string_view zone = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" + std::string(zone) +
         "BEGIN:VEVENT\r\nUID:hostile\r\nDTSTAMP:20250101T000000Z\r\n" + std::string(lines) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

const std::string minutelyZone =
    "BEGIN:VTIMEZONE\r\nTZID:Minutely\r\n"
    "BEGIN:STANDARD\r\nDTSTART:19700101T000100\r\nRRULE:FREQ=MINUTELY;INTERVAL=2\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=MINUTELY;INTERVAL=2\r\n"
    "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

struct Hostile {
  const char* name;
  std::string text;
};

const std::string everyMinute = ";BYHOUR=" + numbers(24) + ";BYMINUTE=" + numbers(60);
const std::string everySecond = everyMinute + ";BYSECOND=" + numbers(60);
const std::string everySecondAndLeap = everyMinute + ";BYSECOND=" + numbers(61);
const std::string dayEnds = ";BYHOUR=0,23;BYMINUTE=0,59;BYSECOND=0,59,60";

/// A VTIMEZONE "Rare" whose clock goes forward at the dates of `rrule` (a whole RRULE line).
std::string rareZone(std::string_view rrule) {
  return "BEGIN:VTIMEZONE\r\nTZID:Rare\r\nBEGIN:STANDARD\r\nDTSTART:20200101T000000\r\n"
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\n"
         "DTSTART:20200229T000000\r\n" +
         std::string(rrule) +
         "TZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
}

const std::string plainInRare = "DTSTART;TZID=Rare:20250110T090000\r\nDURATION:PT1H\r\n";

std::vector<Hostile> hostileFiles() {
  const std::string inWindow = "DTSTART:20250110T090000Z\r\nDTEND:20250110T100000Z\r\n";
  std::string manyDates;
  for (long long line = 0; line <= IcalLimits::maxSteps / 100; ++line)
    manyDates += "RDATE:" + repeated("20250102T000000Z,", 99) + "20250103T000000Z\r\n";
  return {
      {"nested 100,000 deep", eventFile(inWindow + repeated("BEGIN:X-DEEP\r\n", 100'000) +
                                        repeated("END:X-DEEP\r\n", 100'000))},
      {"daily, every second (BYSECOND)",
       eventFile("DTSTART:20250101T000000Z\r\nRRULE:FREQ=DAILY;BYHOUR=" + numbers(24) +
                 ";BYMINUTE=" + numbers(60) + ";BYSECOND=" + numbers(60) + "\r\n")},
      {"COUNT over minutes since 2000",
       eventFile("DTSTART:20000101T000000Z\r\nRRULE:FREQ=DAILY;COUNT=100000000;BYHOUR=" +
                 numbers(24) + ";BYMINUTE=" + numbers(60) + "\r\n")},
      {"29 February only, counted from year 1",
       eventFile("DTSTART:00010101T000000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;COUNT="
                 "1000000\r\n")},
      {"a VTIMEZONE changing every minute (inside: 366 occurrences)",
       eventFile("DTSTART;TZID=Minutely:20250101T090000\r\nRRULE:FREQ=DAILY\r\n", minutelyZone)},
      {"29 February, every second, COUNT 2^31-1",
       eventFile("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2147483647;BYMONTH=2;"
                 "BYMONTHDAY=29" +
                 everySecond + "\r\n")},
      {"29 February, every second",
       eventFile("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29" +
                 everySecond + "\r\n")},
      {"29 February, every minute, COUNT 2^31-1",
       eventFile("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2147483647;BYMONTH=2;"
                 "BYMONTHDAY=29" +
                 everyMinute + "\r\n")},
      {"29 February, every second with 60 for 30, COUNT 2^31-1",
       eventFile("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2147483647;BYMONTH=2;"
                 "BYMONTHDAY=29" +
                 everyMinute + ";BYSECOND=" + numbers(30) + ",60," +
                 numbers(60).substr(numbers(31).size() + 1) + "\r\n")},
      {"29 February on a Monday, every second, COUNT 2^31-1",
       eventFile("DTSTART:20200229T000000Z\r\nRRULE:FREQ=DAILY;COUNT=2147483647;BYMONTH=2;"
                 "BYMONTHDAY=29;BYDAY=MO" +
                 everySecond + "\r\n")},
      {"a VTIMEZONE changing at every second of 29 February, counted",
       eventFile(plainInRare, rareZone("RRULE:FREQ=DAILY;COUNT=2147483647;BYMONTH=2;BYMONTHDAY=29" +
                                       everySecond + "\r\n"))},
      {"the same without COUNT (inside: read)",
       eventFile(plainInRare,
                 rareZone("RRULE:FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29" + everySecond + "\r\n"))},
      {"100,000 RDATEs", eventFile("DTSTART:20250101T000000Z\r\n" + manyDates)},
      {"a 500 kB description every day",
       eventFile("DTSTART:20250101T090000Z\r\nRRULE:FREQ=DAILY\r\n"
                 "DESCRIPTION:" +
                 std::string(500'000, 'a') + "\r\n")},
      {"one 16 MB line", eventFile(inWindow + "SUMMARY:" + std::string(16 << 20, 'a') + "\r\n")},
      {"one line just inside the size budget (inside: read)",
       eventFile(inWindow + "SUMMARY:" + std::string(IcalLimits::maxBytes - 1024, 'a') + "\r\n")},
      {"BEGIN:VEVENTx before an old event (inside: read)",
       "BEGIN:VCALENDAR\r\nBEGIN:VEVENTx\r\nUID:a\r\n" + inWindow +
           "END:VEVENTx\r\nBEGIN:VEVENT\r\n"
           "UID:b\r\nDTSTART:20200101T000000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"},
  };
}

double processorSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Reads every file of the generated family (see the top of this file) in this process and
/// prints how many there are, the slowest and how many missed the target.
void readRareRules(std::string_view onlyFrequency = "") {
  // Each part absent or one of its values.
  const std::vector<std::vector<const char*>> parts = {{"BYMONTH=2"},
                                                       {"BYMONTHDAY=29", "BYMONTHDAY=-1"},
                                                       {"BYYEARDAY=366", "BYYEARDAY=-366"},
                                                       {"BYWEEKNO=53", "BYWEEKNO=-53"},
                                                       {"BYSETPOS=-1"},
                                                       {"BYDAY=MO", "BYDAY=-53MO"}};
  std::vector<std::string> chosenParts{""};
  for (const std::vector<const char*>& values : parts) {
    std::vector<std::string> longer;
    for (const std::string& chosen : chosenParts) {
      longer.push_back(chosen);
      for (const char* value : values) longer.push_back(chosen + ";" + value);
    }
    chosenParts = std::move(longer);
  }
  const date::time_zone& berlin = *date::locate_zone("Europe/Berlin");
  const Instant windowStart{date::sys_days(date::year{2025} / 1 / 1)};
  const Instant windowEnd = windowStart + date::days{366};
  std::size_t files = 0, missed = 0, unparsed = 0;
  double slowest = 0, total = 0;
  std::string slowestRule;
  for (const char* frequency : {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"}) {
    if (!onlyFrequency.empty() && onlyFrequency != frequency) continue;
    for (const std::string& chosen : chosenParts) {
      const std::string rule = std::string("FREQ=") + frequency + chosen;
      static const std::string wholeDays;
      const std::pair<const char*, const std::string*> allTimes[] = {
          {"", &wholeDays},
          {", every minute", &everyMinute},
          {", every second", &everySecond},
          {", every second and 60", &everySecondAndLeap},
          {", at the day's ends", &dayEnds}};
      for (const auto& [timesName, times] : allTimes) {
        for (const char* count : {"", ";COUNT=2147483647"}) {
          const std::string rrule = "RRULE:" + rule + *times + count + "\r\n";
          for (bool inZone : {false, true}) {
            const std::string text =
                inZone ? eventFile(plainInRare, rareZone(rrule))
                       : eventFile("DTSTART:20200229T000000Z\r\nDURATION:PT1H\r\n" + rrule);
            const double before = processorSeconds();
            std::optional<linux_platform::CalendarObject> file =
                linux_platform::CalendarObject::parse(text, berlin);
            std::vector<Event> found;
            if (file) file->occurrences(windowStart, windowEnd, Event{}, found);
            const double spent = processorSeconds() - before;
            ++files;
            total += spent;
            if (!file) ++unparsed;
            if (spent > 1.0) {
              ++missed;
              std::printf("over 1 s: %.3f s %s: %s%s%s\n", spent,
                          inZone ? "in a VTIMEZONE" : "in an event", rule.c_str(), timesName,
                          *count ? ", counted" : "");
              std::fflush(stdout);
            }
            if (spent > slowest) {
              slowest = spent;
              slowestRule = (inZone ? "in a VTIMEZONE: " : "in an event: ") + rule + timesName +
                            (*count ? ", counted" : "");
            }
          }
        }
      }
    }
  }
  std::printf(
      "\nrare rules: %zu files (%zu not parsed), %.1f s in all; slowest %.3f s (%s), "
      "%zu over 1 s\n",
      files, unparsed, total, slowest, slowestRule.c_str(), missed);
}

std::size_t countEvents(const std::string& reply) {
  std::size_t events = 0;
  for (std::size_t at = 0; (at = reply.find("\"all_day\"", at)) != std::string::npos; ++at)
    ++events;
  return events;
}

}  // namespace

int main(int argc, char** argv) {
  tavori::bench::launchIfAsked(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--rare") {
    readRareRules(argc > 2 ? argv[2] : "");
    return 0;
  }
  fs::path helper = helperPath(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "hostile-read-bench-XXXXXX").string();
  fs::path home = ::mkdtemp(pattern.data());
  GeneratedCalendar shape;
  shape.folder = "ordinary";
  shape.title = "Ordinary";
  shape.events = 500;
  shape.repeatEvery = 5;
  WrittenCalendar ordinary = writeCalendar(home / "data" / "calendars", shape);
  grantCalendarAccess(home / "state");
  const fs::path hostileFolder =
      home / "data" / "calendars" / "bench" / "ordinary" / "zz-hostile.ics";

  std::vector<std::string> environment{"XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_STATE_HOME=" + (home / "state").string(),
                                       "TZ=Europe/Berlin"};
  const std::string request =
      R"({"action":"read","start":"2025-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"})";
  auto read = [&] { return run({helper.string(), "calendar"}, environment, request); };

  Run plain = read();
  Timing baseline = median(3, read);
  const std::size_t expected = countEvents(plain.output);
  std::printf("500 events, a fifth weekly; window 2025-01-01 + 366 days; %zu events in the reply\n",
              expected);
  std::printf("%-58s %8s %8s %8s  %s\n", "beside them", "wall s", "cpu s", "target", "reply");
  std::printf("%-58s %8.3f %8.3f %8s  %zu events\n", "nothing", baseline.seconds,
              baseline.cpuSeconds, "", expected);
  for (const Hostile& hostile : hostileFiles()) {
    std::ofstream(hostileFolder, std::ios::binary | std::ios::trunc) << hostile.text;
    Run last;
    Timing timing = median(3, [&] { return last = read(); });
    std::size_t events = countEvents(last.output);
    bool complete =
        last.status == 0 && last.output.rfind("{\"events\":[", 0) == 0 && events >= expected;
    std::printf("%-58s %8.3f %8.3f %8s  %zu events%s\n", hostile.name, timing.seconds,
                timing.cpuSeconds, timing.cpuSeconds <= 2.0 ? "<= 2 s" : "MISSED", events,
                complete ? "" : "  INCOMPLETE");
  }
  std::error_code ignored;
  fs::remove_all(home, ignored);
  readRareRules();
}
