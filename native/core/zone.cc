#include "native/core/zone.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "common/ascii.h"
#include "common/files.h"

namespace tavori {

namespace {

using namespace std::chrono;

/// Where the date library and libical read the zone files; neither lets a program choose.
constexpr const char* zoneFolder = "/usr/share/zoneinfo/";

/// The last period of the zone files starts at their last clock change and, to the date library,
/// never ends. Its end is the largest year the library has.
bool isOpenEnded(const date::sys_info& info) {
  return info.end >= date::sys_days{date::year{9999} / 1 / 1};
}

/// One date rule of a POSIX TZ string: "Jn" (day n of 365, February 29 never counted), "n"
/// (day n from 0, leap days counted) or "Mm.w.d" (weekday d of week w of month m, 5 = last),
/// each at a wall time that may be negative or past 24:00 ("M3.4.4/50": 02:00 on the Saturday
/// after the fourth Thursday).
struct DateRule {
  enum class Kind { julian, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
  int day = 0, month = 0, week = 0, weekday = 0;
  seconds time = hours{2};

  date::local_seconds at(date::year year) const {
    date::local_days day0;
    switch (kind) {
      case Kind::julian:
        day0 = date::local_days{year / 1 / 1} + date::days{day - 1 + (year.is_leap() && day >= 60)};
        break;
      case Kind::zeroBased: day0 = date::local_days{year / 1 / 1} + date::days{day}; break;
      case Kind::monthWeekDay: {
        date::weekday wanted{static_cast<unsigned>(weekday)};
        date::month m{static_cast<unsigned>(month)};
        day0 = week == 5 ? date::local_days{year / m / wanted[date::last]}
                         : date::local_days{year / m / wanted[static_cast<unsigned>(week)]};
        break;
      }
    }
    return day0 + time;
  }
};

/// The rule a zone file ends with, when it changes clocks every year.
struct FooterRule {
  std::string standardName, daylightName;
  seconds standardOffset{0}, daylightOffset{0};  // east of UTC
  DateRule start, end;                           // of daylight saving, in the wall time before each

  /// The period of the rule that holds `at`.
  date::sys_info info(date::sys_seconds at) const {
    struct Change {
      date::sys_seconds at;
      bool daylight;
    };
    // The changes of the year before, the year of, and the year after `at`.
    std::array<Change, 6> changes{};
    const int year = static_cast<int>(date::year_month_day{floor<date::days>(at)}.year());
    for (std::size_t i = 0; i < 3; ++i) {
      date::year each{year - 1 + static_cast<int>(i)};
      changes[2 * i] = {date::sys_seconds{(start.at(each) - standardOffset).time_since_epoch()},
                        true};
      changes[2 * i + 1] = {date::sys_seconds{(end.at(each) - daylightOffset).time_since_epoch()},
                            false};
    }
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.at < b.at; });
    const std::size_t count = changes.size();
    // The last change at or before `at`; changes a year apart, so one always precedes it.
    std::size_t current = 0;
    while (current + 1 < count && changes[current + 1].at <= at) ++current;
    date::sys_info result{};
    bool daylight = changes[current].daylight;
    result.begin = changes[current].at;
    result.end = current + 1 < count ? changes[current + 1].at : date::sys_seconds::max();
    result.offset = daylight ? daylightOffset : standardOffset;
    // The zone files flag the daylight half even where it is the lower offset (Europe/Dublin).
    result.save = daylight ? floor<minutes>(daylightOffset - standardOffset) : minutes{0};
    result.abbrev = daylight ? daylightName : standardName;
    return result;
  }
};

/// Reads the POSIX TZ strings of the zone files' footers ("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0").
class TzReader {
 public:
  explicit TzReader(std::string_view text) : text_(text) {}

  /// The yearly rule, or none when the string has no daylight saving or does not read.
  std::optional<FooterRule> footer() {
    FooterRule rule;
    std::optional<seconds> standard;
    if (!name(rule.standardName) || !(standard = offset())) return std::nullopt;
    rule.standardOffset = -*standard;  // POSIX counts west of UTC
    if (done() || !name(rule.daylightName)) return std::nullopt;
    rule.daylightOffset = rule.standardOffset + hours{1};
    if (!done() && peek() != ',') {
      std::optional<seconds> daylight = offset();
      if (!daylight) return std::nullopt;
      rule.daylightOffset = -*daylight;
    }
    if (!literal(',') || !dateRule(rule.start) || !literal(',') || !dateRule(rule.end) || !done())
      return std::nullopt;
    return rule;
  }

 private:
  bool done() const { return at_ == text_.size(); }
  char peek() const { return done() ? '\0' : text_[at_]; }
  bool literal(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  bool name(std::string& out) {
    if (literal('<')) {
      std::size_t close = text_.find('>', at_);
      if (close == std::string_view::npos) return false;
      out = std::string(text_.substr(at_, close - at_));
      at_ = close + 1;
      return !out.empty();
    }
    std::size_t first = at_;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++at_;
    out = std::string(text_.substr(first, at_ - first));
    return out.size() >= 3;
  }

  std::optional<int> number(int maxDigits) {
    int value = 0, digits = 0;
    while (digits < maxDigits && isAsciiDigit(peek())) {
      value = value * 10 + (peek() - '0');
      ++at_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }

  /// [+-]hh[:mm[:ss]], hours up to 167 as the rule times of RFC 8536 allow.
  std::optional<seconds> offset() {
    int sign = literal('-') ? -1 : (literal('+'), 1);
    std::optional<int> h = number(3);
    if (!h || *h > 167) return std::nullopt;
    seconds value = hours{*h};
    for (int part = 0; part < 2 && literal(':'); ++part) {
      std::optional<int> n = number(2);
      if (!n || *n > 59) return std::nullopt;
      value += part == 0 ? seconds{minutes{*n}} : seconds{*n};
    }
    return sign * value;
  }

  bool dateRule(DateRule& rule) {
    if (literal('J')) {
      std::optional<int> day = number(3);
      if (!day || *day < 1 || *day > 365) return false;
      rule.kind = DateRule::Kind::julian;
      rule.day = *day;
    } else if (literal('M')) {
      std::optional<int> month = number(2);
      if (!month || *month < 1 || *month > 12 || !literal('.')) return false;
      std::optional<int> week = number(1);
      if (!week || *week < 1 || *week > 5 || !literal('.')) return false;
      std::optional<int> weekday = number(1);
      if (!weekday || *weekday > 6) return false;
      rule.kind = DateRule::Kind::monthWeekDay;
      rule.month = *month;
      rule.week = *week;
      rule.weekday = *weekday;
    } else {
      std::optional<int> day = number(3);
      if (!day || *day > 365) return false;
      rule.kind = DateRule::Kind::zeroBased;
      rule.day = *day;
    }
    if (literal('/')) {
      std::optional<seconds> time = offset();
      if (!time) return false;
      rule.time = *time;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

/// The footer of a TZif file of version 2 or later: the text between the last two newlines.
std::optional<FooterRule> footerRule(const std::string& zoneName) {
  Expected<std::string, FileError> read = readFile(zoneFolder + zoneName);
  if (!read) return std::nullopt;
  const std::string& content = *read;
  if (content.size() < 2 || content.back() != '\n') return std::nullopt;
  std::size_t open = content.rfind('\n', content.size() - 2);
  if (open == std::string::npos) return std::nullopt;
  return TzReader(std::string_view(content).substr(open + 1, content.size() - open - 2)).footer();
}

/// Each zone's footer rule, read once per process. Zones live as long as the database.
const std::optional<FooterRule>& ruleOf(const date::time_zone& zone) {
  static std::mutex guard;
  static std::map<const date::time_zone*, std::optional<FooterRule>> rules;
  std::lock_guard lock(guard);
  auto found = rules.find(&zone);
  if (found == rules.end()) found = rules.emplace(&zone, footerRule(zone.name())).first;
  return found->second;
}

}  // namespace

date::sys_info zoneInfo(const date::time_zone& zone, date::sys_seconds at) {
  date::sys_info listed = zone.get_info(at);
  if (!isOpenEnded(listed)) return listed;
  const std::optional<FooterRule>& rule = ruleOf(zone);
  if (!rule) return listed;
  date::sys_info info = rule->info(at);
  // The rule takes over at the last listed change; before it, the list holds.
  info.begin = std::max(info.begin, listed.begin);
  return info;
}

date::local_info zoneInfo(const date::time_zone& zone, date::local_seconds local) {
  // A wall time lies within a day of its instant (no offset reaches 26 hours), so the periods
  // that can hold it are those from two days before to two days after its digits read as UTC.
  const date::sys_seconds asUtc{local.time_since_epoch()};
  date::local_info result{};
  result.result = date::local_info::nonexistent;
  bool found = false;
  std::optional<date::sys_info> previous;
  date::sys_info period = zoneInfo(zone, asUtc - date::days{2});
  for (int step = 0; step < 16 && period.begin <= asUtc + date::days{2}; ++step) {
    date::sys_seconds meant = asUtc - period.offset;
    if (meant >= period.begin && meant < period.end) {
      if (found) {
        result.result = date::local_info::ambiguous;
        result.second = period;
        return result;
      }
      found = true;
      result.result = date::local_info::unique;
      result.first = period;
    } else if (!found && previous && meant < period.begin &&
               asUtc - previous->offset >= previous->end) {
      result.first = *previous;
      result.second = period;
      return result;
    }
    if (period.end == date::sys_seconds::max() || isOpenEnded(period)) break;
    previous = period;
    period = zoneInfo(zone, period.end);
  }
  if (!found) {
    // Nothing else can happen for real dates; keep a usable answer all the same.
    result.result = date::local_info::unique;
    result.first = zoneInfo(zone, asUtc);
  }
  return result;
}

date::local_seconds toLocal(const date::time_zone& zone, Instant instant) {
  date::sys_seconds whole = floor<seconds>(instant);
  return date::local_seconds{(whole + zoneInfo(zone, whole).offset).time_since_epoch()};
}

date::sys_seconds toSys(const date::time_zone& zone, date::local_seconds local,
                        date::choose choose) {
  date::local_info info = zoneInfo(zone, local);
  const date::sys_seconds asUtc{local.time_since_epoch()};
  switch (info.result) {
    case date::local_info::nonexistent: return info.first.end;
    case date::local_info::ambiguous:
      return asUtc - (choose == date::choose::latest ? info.second.offset : info.first.offset);
    default: return asUtc - info.first.offset;
  }
}

std::optional<YearlyRule> yearlyRule(const date::time_zone& zone) {
  const std::optional<FooterRule>& footer = ruleOf(zone);
  if (!footer || footer->start.kind != DateRule::Kind::monthWeekDay ||
      footer->end.kind != DateRule::Kind::monthWeekDay)
    return std::nullopt;
  auto change = [](const DateRule& rule) {
    return YearlyChange{static_cast<unsigned>(rule.month), static_cast<unsigned>(rule.week),
                        static_cast<unsigned>(rule.weekday), rule.time};
  };
  return YearlyRule{footer->standardOffset, footer->daylightOffset, footer->standardName,
                    footer->daylightName,   change(footer->start),  change(footer->end)};
}

const std::optional<ZoneList>& databaseZoneList() {
  // Read once: a calendar read asks for every file it opens.
  static const std::optional<ZoneList> list = []() -> std::optional<ZoneList> {
    Expected<std::string, FileError> text = readFile(std::string(zoneFolder) + "tzdata.zi");
    if (!text) return std::nullopt;
    ZoneList found;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, first, second;
      words >> kind >> first >> second;
      if (kind == "Z") found.zones.insert(first);
      else if (kind == "L") found.links.emplace(second, first);
    }
    return found;
  }();
  return list;
}

bool isDatabaseZoneName(std::string_view name) {
  const std::optional<ZoneList>& list = databaseZoneList();
  if (name.empty()) return false;
  if (!list) return name != "localtime" && name != "posixrules";
  return list->zones.contains(name) || list->links.contains(name);
}

const date::time_zone* findZone(std::string_view name) {
  if (!isDatabaseZoneName(name)) return nullptr;
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone& currentZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name = tz;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (const date::time_zone* zone = findZone(name)) return *zone;
  }
  try {
    return *date::current_zone();
  } catch (const std::exception&) {
    return *findZone("UTC");
  }
}

}  // namespace tavori
