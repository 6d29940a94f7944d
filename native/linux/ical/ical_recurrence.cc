#include "native/linux/ical/ical_recurrence.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "native/linux/ical/ical_weekdays.h"

namespace tavori::linux_platform {

using namespace std::chrono;

namespace {

constexpr short listEnd = ICAL_RECURRENCE_ARRAY_MAX;

template <std::size_t size>
std::vector<short> values(const short (&list)[size]) {
  std::vector<short> found;
  for (std::size_t i = 0; i < size && list[i] != listEnd; ++i) found.push_back(list[i]);
  return found;
}

/// libical yields a date once per entry of a list that names it twice (and COUNT counts both).
template <std::size_t size>
void deduplicate(short (&list)[size]) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size && list[i] != listEnd; ++i)
    if (std::find(list, list + kept, list[i]) == list + kept) list[kept++] = list[i];
  if (kept < size) list[kept] = listEnd;
}

void deduplicateAll(icalrecurrencetype& rule) {
  deduplicate(rule.by_second);
  deduplicate(rule.by_minute);
  deduplicate(rule.by_hour);
  deduplicate(rule.by_day);
  deduplicate(rule.by_month_day);
  deduplicate(rule.by_year_day);
  deduplicate(rule.by_week_no);
  deduplicate(rule.by_month);
  deduplicate(rule.by_set_pos);
}

std::optional<RecurrenceFrequency> frequencyOf(icalrecurrencetype_frequency frequency) {
  switch (frequency) {
    case ICAL_DAILY_RECURRENCE: return RecurrenceFrequency::daily;
    case ICAL_WEEKLY_RECURRENCE: return RecurrenceFrequency::weekly;
    case ICAL_MONTHLY_RECURRENCE: return RecurrenceFrequency::monthly;
    case ICAL_YEARLY_RECURRENCE: return RecurrenceFrequency::yearly;
    default: return std::nullopt;
  }
}

/// The last instant of the series, from UNTIL.
std::optional<Instant> untilInstant(const icaltimetype& until, const WallClock& clock) {
  std::optional<LocalTime> local = localTime(until);
  if (!local) return std::nullopt;
  if (until.is_date) return clock.instant(*local + date::days{1}) - seconds{1};
  if (icaltime_is_utc(until)) return Instant{local->time_since_epoch()};
  return clock.instant(*local);
}

/// Whether some month of BYMONTH has a day of BYMONTHDAY, and a monthly rule's BYDAY names a
/// weekday of a month (the fifth Monday, not the 53rd-last). For a rule without, libical searches
/// for centuries (seconds of work per file) before it gives up, or refuses it after most of a
/// second.
bool canRecur(const icalrecurrencetype& rule) {
  if (std::vector<short> weekdays = values(rule.by_day);
      rule.freq == ICAL_MONTHLY_RECURRENCE && !weekdays.empty() &&
      std::none_of(weekdays.begin(), weekdays.end(),
                   [](short day) { return std::abs(icalrecurrencetype_day_position(day)) <= 5; }))
    return false;
  std::vector<short> days = values(rule.by_month_day);
  if (days.empty()) return true;
  std::vector<short> months = values(rule.by_month);
  if (months.empty()) months = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  static constexpr int longest[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (short month : months) {
    int number = icalrecurrencetype_month_month(month);
    if (number < 1 || number > 12) continue;
    for (short day : days)
      if (day != 0 && std::abs(day) <= longest[number - 1]) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ',';
    text += part;
  }
  return text;
}

template <typename Value>
void addOnce(std::vector<Value>& list, Value value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::string untilText(Instant until, UntilForm form, const WallClock& clock) {
  LocalTime local = form == UntilForm::utc ? LocalTime{floor<seconds>(until).time_since_epoch()}
                                           : clock.local(until);
  date::local_days day = floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<seconds> time{local - day};
  char text[32];
  int year = static_cast<int>(ymd.year());
  unsigned month = static_cast<unsigned>(ymd.month()),
           dayOfMonth = static_cast<unsigned>(ymd.day());
  if (year < 0 || year > 9999) return "";
  if (form == UntilForm::date) {
    std::snprintf(text, sizeof text, "%04d%02u%02u", year, month, dayOfMonth);
  } else {
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d%s", year, month, dayOfMonth,
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), form == UntilForm::utc ? "Z" : "");
  }
  return text;
}

}  // namespace

std::optional<RecurrenceRule> modelRule(const icalrecurrencetype& rule, const WallClock& clock) {
  std::optional<RecurrenceFrequency> frequency = frequencyOf(rule.freq);
  if (!frequency) return std::nullopt;
  RecurrenceRule model;
  model.frequency = *frequency;
  model.interval = std::max<std::int64_t>(rule.interval, 1);
  if (std::vector<short> days = values(rule.by_day); !days.empty()) {
    std::vector<RecurrenceDayOfWeek> weekdays;
    for (short day : days)
      addOnce(weekdays,
              RecurrenceDayOfWeek{static_cast<Weekday>(icalrecurrencetype_day_day_of_week(day)),
                                  icalrecurrencetype_day_position(day)});
    model.daysOfTheWeek = std::move(weekdays);
  }
  if (std::vector<short> days = values(rule.by_month_day); !days.empty())
    model.daysOfTheMonth = std::vector<int>(days.begin(), days.end());
  if (std::vector<short> months = values(rule.by_month); !months.empty()) {
    model.monthsOfTheYear.emplace();
    for (short month : months)
      model.monthsOfTheYear->push_back(icalrecurrencetype_month_month(month));
  }
  if (rule.count > 0) {
    model.end = RecurrenceEnd::withOccurrenceCount(rule.count);
  } else if (std::optional<Instant> until = untilInstant(rule.until, clock)) {
    model.end = RecurrenceEnd::withEndDate(*until);
  }
  return model;
}

std::optional<icalrecurrencetype> icalRule(const RecurrenceRule& rule, UntilForm form,
                                           const WallClock& clock) {
  static constexpr const char* frequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
  if (rule.frequency < RecurrenceFrequency::daily || rule.frequency > RecurrenceFrequency::yearly)
    return std::nullopt;

  std::string text = std::string("FREQ=") + frequencies[static_cast<int>(rule.frequency)];
  // libical keeps the interval in 16 bits; a larger one would be written as another rule.
  if (rule.interval > SHRT_MAX) return std::nullopt;
  std::int64_t interval = std::max<std::int64_t>(rule.interval, 1);
  if (interval != 1) text += ";INTERVAL=" + std::to_string(interval);
  if (rule.daysOfTheWeek) {
    std::vector<std::string> days;
    for (const RecurrenceDayOfWeek& day : *rule.daysOfTheWeek) {
      if (day.dayOfTheWeek < Weekday::sunday || day.dayOfTheWeek > Weekday::saturday ||
          day.weekNumber < -53 || day.weekNumber > 53)
        continue;
      addOnce(days, (day.weekNumber ? std::to_string(day.weekNumber) : "") +
                        icalWeekdays[static_cast<int>(day.dayOfTheWeek) - 1]);
    }
    if (!days.empty()) text += ";BYDAY=" + joined(days);
  }
  if (rule.daysOfTheMonth) {
    std::vector<std::string> days;
    for (int day : *rule.daysOfTheMonth)
      if (day != 0 && day >= -31 && day <= 31) addOnce(days, std::to_string(day));
    if (!days.empty()) text += ";BYMONTHDAY=" + joined(days);
  }
  if (rule.monthsOfTheYear) {
    std::vector<std::string> months;
    for (int month : *rule.monthsOfTheYear)
      if (month >= 1 && month <= 12) addOnce(months, std::to_string(month));
    if (!months.empty()) text += ";BYMONTH=" + joined(months);
  }
  if (rule.end && rule.end->endDate) {
    std::string until = untilText(*rule.end->endDate, form, clock);
    if (until.empty()) return std::nullopt;  // a series without its end would be another rule
    text += ";UNTIL=" + until;
  } else if (rule.end && rule.end->occurrenceCount >= 1) {
    // libical keeps the count in an int; a larger one would be read back as another rule.
    if (rule.end->occurrenceCount > INT_MAX) return std::nullopt;
    text += ";COUNT=" + std::to_string(rule.end->occurrenceCount);
  }

  icalrecurrencetype parsed = icalrecurrencetype_from_string(text.c_str());
  if (parsed.freq == ICAL_NO_RECURRENCE) return std::nullopt;
  return parsed;
}

namespace {

template <std::size_t size>
bool isEmpty(const short (&list)[size]) {
  return list[0] == listEnd;
}

/// A daily rule without BY parts, or a weekly one whose only BY part names plain weekdays.
bool isPlain(const icalrecurrencetype& rule) {
  if (rule.rscale || (rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE))
    return false;
  if (!isEmpty(rule.by_second) || !isEmpty(rule.by_minute) || !isEmpty(rule.by_hour) ||
      !isEmpty(rule.by_month_day) || !isEmpty(rule.by_year_day) || !isEmpty(rule.by_week_no) ||
      !isEmpty(rule.by_month) || !isEmpty(rule.by_set_pos))
    return false;
  if (rule.freq == ICAL_DAILY_RECURRENCE) return isEmpty(rule.by_day);
  for (short day : values(rule.by_day))
    if (icalrecurrencetype_day_position(day) != 0) return false;
  return true;
}

/// Counts out the dates of a plain rule (see isPlain): periods of one day or one week (from
/// WKST), every `interval` periods, on fixed days of each period, at the start's time of day.
class PlainCounter {
 public:
  PlainCounter(const icalrecurrencetype& rule, LocalTime start) {
    date::local_days startDay = floor<date::days>(start);
    timeOfDay_ = start - startDay;
    interval_ = std::max<long long>(rule.interval, 1);
    if (rule.freq == ICAL_DAILY_RECURRENCE) {
      firstPeriod_ = startDay;
      offsets_ = {0};
      return;
    }
    periodDays_ = 7;
    // libical numbers weekdays from Sunday = 1, the date library from Sunday = 0.
    unsigned weekStart = static_cast<unsigned>(rule.week_start) - 1;
    auto offset = [&](unsigned weekday) { return static_cast<int>((weekday + 7 - weekStart) % 7); };
    firstPeriod_ = startDay - date::days{offset(date::weekday{startDay}.c_encoding())};
    for (short day : values(rule.by_day))
      offsets_.push_back(
          offset(static_cast<unsigned>(icalrecurrencetype_day_day_of_week(day)) - 1));
    if (offsets_.empty()) offsets_.push_back(offset(date::weekday{startDay}.c_encoding()));
    std::sort(offsets_.begin(), offsets_.end());
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
  }

  /// Moves to the period that holds `from`, when that is later.
  void skipTo(LocalTime from) {
    long long span = periodDays_ * interval_;
    long long days = (floor<date::days>(from) - firstPeriod_).count();
    if (days > 0) period_ = std::max(period_, days / span * interval_);
  }

  std::optional<LocalTime> next() {
    date::local_days day = firstPeriod_ + date::days{period_ * periodDays_ + offsets_[index_]};
    if (++index_ == offsets_.size()) index_ = 0, period_ += interval_;
    if (day > date::local_days{date::year{9999} / 12 / 31}) return std::nullopt;
    return LocalTime{day} + timeOfDay_;
  }

 private:
  date::local_days firstPeriod_;
  seconds timeOfDay_{0};
  long long periodDays_ = 1, interval_ = 1, period_ = 0;
  std::vector<int> offsets_;
  std::size_t index_ = 0;
};

/// The times of a day from the lists of BYHOUR, BYMINUTE and BYSECOND, as libical goes through
/// them: each hour of its list, each minute of that hour, each second of that minute. A 60 in
/// BYSECOND, the leap second, which libical's times (as the system's) do not have, is rolled
/// into the next minute, as libical rolls it: libical keeps the rolled minute (hour, day) for
/// the rest of that list, so 9:00:60 is 9:01:00 and a 30 after it 9:01:30. A time rolled past
/// midnight is left out, with every time after it: it falls on a day the rule did not choose,
/// where libical, which rolls it too, loses its place among the days (it skips or repeats
/// days). None for a single time, which libical finds a day at a time as it is, and for a value
/// outside its range, which libical is left to make of.
std::optional<std::vector<seconds>> timesOfDay(const icalrecurrencetype& rule, LocalTime start) {
  date::hh_mm_ss<seconds> clock{start - floor<date::days>(start)};
  auto list = [](const std::vector<short>& given, long long fallback) {
    return given.empty() ? std::vector<long long>{fallback}
                         : std::vector<long long>(given.begin(), given.end());
  };
  std::vector<long long> hours = list(values(rule.by_hour), clock.hours().count()),
                         minutes = list(values(rule.by_minute), clock.minutes().count()),
                         secondsOf = list(values(rule.by_second), clock.seconds().count());
  auto within = [](const std::vector<long long>& list, long long last) {
    return std::all_of(list.begin(), list.end(), [&](long long v) { return v >= 0 && v <= last; });
  };
  if (!within(hours, 23) || !within(minutes, 59) || !within(secondsOf, 60)) return std::nullopt;
  if (hours.size() * minutes.size() * secondsOf.size() < 2) return std::nullopt;
  std::vector<seconds> times;
  times.reserve(hours.size() * minutes.size() * secondsOf.size());
  long long hour = 0, minute = 0;
  for (long long givenHour : hours) {
    hour = givenHour;
    for (long long givenMinute : minutes) {
      minute = givenMinute;
      for (long long second : secondsOf) {
        if (second == 60) {
          second = 0;
          if (++minute == 60) {
            minute = 0;
            if (++hour == 24) return times;
          }
        }
        times.push_back(seconds{(hour * 60 + minute) * 60 + second});
      }
    }
  }
  return times;
}

}  // namespace

RuleDates::RuleDates(icalrecurrencetype rule, LocalTime start, bool allDay, bool splitTimes)
    : iterator_(nullptr, icalrecur_iterator_free),
      frequency_(rule.freq),
      interval_(std::max<long long>(rule.interval, 1)),
      allDay_(allDay),
      start_(start) {
  if (!canRecur(rule)) return;
  std::optional<std::vector<seconds>> times =
      splitTimes ? timesOfDay(rule, start) : std::optional<std::vector<seconds>>();
  searchEnd_ = LocalTime{date::local_days{date::year{2582} / 12 / 31}};
  if (std::optional<LocalTime> until = localTime(rule.until))
    searchEnd_ = std::min(searchEnd_, *until);
  if (!times) {
    libicalCount_ = rule.count;
    iterator_.reset(icalrecur_iterator_new(rule, icalTime(start, allDay)));
    return;
  }
  // Every time of the day rolled past midnight: the rule has no dates.
  if (times->empty()) return;
  // libical refuses some rules as a whole (BYYEARDAY in a monthly rule, a yearly rule whose
  // days it cannot find, ...) by their parts of a day and above, so the rule without its times
  // is refused as the whole one is. Setting up such a rule can take libical a tenth of a second:
  // it is set up once.
  times_ = std::move(*times);
  split_ = true;
  count_ = rule.count;
  until_ = rule.until;
  rule.count = 0;
  // libical looks past the first end mark of a list: the whole list is cleared.
  std::fill(std::begin(rule.by_hour), std::end(rule.by_hour), listEnd);
  std::fill(std::begin(rule.by_minute), std::end(rule.by_minute), listEnd);
  std::fill(std::begin(rule.by_second), std::end(rule.by_second), listEnd);
  // A day whose own time is past UNTIL may still have earlier times before it.
  if (!icaltime_is_null_time(rule.until)) icaltime_adjust(&rule.until, 1, 0, 0, 0);
  iterator_.reset(icalrecur_iterator_new(rule, icalTime(start, allDay)));
}

bool RuleDates::setStart(LocalTime from) {
  if (!iterator_ || count_ > 0) return false;
  if (!icalrecur_iterator_set_start(iterator_.get(), icalTime(from, allDay_))) return false;
  lastDay_ = from;
  day_.reset();
  return true;
}

long long RuleDates::periodsBetween(LocalTime from, LocalTime to) const {
  date::local_days first = floor<date::days>(from), last = floor<date::days>(to);
  if (last <= first) return 0;
  date::year_month_day a{first}, b{last};
  long long periods;
  switch (frequency_) {
    case ICAL_DAILY_RECURRENCE: periods = (last - first).count(); break;
    case ICAL_WEEKLY_RECURRENCE: periods = (last - first).count() / 7; break;
    case ICAL_MONTHLY_RECURRENCE:
      periods = (static_cast<int>(b.year()) - static_cast<int>(a.year())) * 12LL +
                static_cast<unsigned>(b.month()) - static_cast<unsigned>(a.month());
      break;
    default: periods = static_cast<int>(b.year()) - static_cast<int>(a.year()); break;
  }
  return periods / interval_;
}

std::optional<LocalTime> RuleDates::next(WorkBudget& budget) {
  while (iterator_) {
    if (day_ && nextTime_ < times_.size()) {
      icaltimetype time = *day_;
      if (!allDay_) {  // an all-day rule gives its date once for each time, as libical does
        date::hh_mm_ss<seconds> clock{times_[nextTime_]};
        time.hour = static_cast<int>(clock.hours().count());
        time.minute = static_cast<int>(clock.minutes().count());
        time.second = static_cast<int>(clock.seconds().count());
      }
      ++nextTime_;
      std::optional<LocalTime> local = localTime(time);
      if (local && *local < start_) continue;  // libical passes over what precedes the start
      if (!local || (count_ > 0 && given_ >= count_) ||
          (!icaltime_is_null_time(until_) && icaltime_compare(time, until_) > 0)) {
        iterator_.reset();
        return std::nullopt;
      }
      ++given_;
      return local;
    }
    icaltimetype found = icalrecur_iterator_next(iterator_.get());
    std::optional<LocalTime> local = localTime(found);
    if (!local) {
      // libical ends at UNTIL, at COUNT, or where it gives up a search that found nothing more:
      // the end of 2582, at most a few hundred thousand periods away. That search is paid, as a
      // search that found a date is.
      if (libicalCount_ == 0 || libicalGiven_ + 1 < libicalCount_)
        budget.spend(std::max(periodsBetween(lastDay_.value_or(start_), searchEnd_) - 1, 0LL));
      iterator_.reset();
      return std::nullopt;
    }
    ++libicalGiven_;
    // The periods libical went through to get here, past the first, which the date pays.
    long long periods = periodsBetween(lastDay_.value_or(start_), *local);
    lastDay_ = *local;
    if (periods > 1 && !budget.spend(periods - 1)) {
      iterator_.reset();
      return std::nullopt;
    }
    if (!split_) return local;
    day_ = found;
    nextTime_ = 0;
  }
  return std::nullopt;
}

void expandRule(icalrecurrencetype rule, const RuleSeries& series, LocalTime from,
                Instant windowEnd, std::vector<LocalTime>& starts, WorkBudget& budget,
                RuleEngine engine) {
  if (!frequencyOf(rule.freq)) return;
  deduplicateAll(rule);
  if (!canRecur(rule)) return;

  const WallClock& clock = *series.clock;
  const long long count = rule.count;
  const std::optional<Instant> until = untilInstant(rule.until, clock);
  // COUNT and UNTIL are applied below, against instants; libical only ever sees a bound just
  // past the window, which also stops its search early for rules that rarely match.
  rule.count = 0;
  rule.until = icalTime(clock.local(windowEnd) + date::days{2}, series.allDay);
  // COUNT needs every date from the start; otherwise the series' history is skipped.
  const bool jump = count == 0 && from > series.start;

  std::function<std::optional<LocalTime>()> next;
  std::optional<RuleDates> dates;
  std::optional<PlainCounter> counter;
  if (engine == RuleEngine::fastest && isPlain(rule)) {
    // libical takes each date through ICU calendars, about 20,000 instructions a date; these
    // rules, most series, are counted directly.
    counter.emplace(rule, series.start);
    if (jump) counter->skipTo(from);
    next = [&] { return counter->next(); };
  } else {
    dates.emplace(rule, series.start, series.allDay, engine == RuleEngine::fastest);
    if (!*dates) return;
    if (jump && !dates->setStart(from)) return;
    next = [&] { return dates->next(budget); };
  }

  long long counted = 1;  // the series' start
  LocalTime previous = series.start;
  // Parts below a day (BYHOUR, BYMINUTE, BYSECOND) can make a daily rule yield every second,
  // and COUNT walks from the start however long ago: the budget, not the dates, ends those.
  for (int stalled = 0; stalled < 1000 && budget.spend();) {
    std::optional<LocalTime> date = next();
    if (!date) break;
    if (*date <= previous) {  // the start itself, or a date of its first week before it
      ++stalled;
      continue;
    }
    stalled = 0;
    previous = *date;
    if (count > 0 && ++counted > count) break;
    Instant start = clock.instant(*date);
    if ((until && start > *until) || start >= windowEnd) break;
    starts.push_back(*date);
  }
}

}  // namespace tavori::linux_platform
