#include "native/calendar/recurrence.h"

#include <gtest/gtest.h>

#include "unit/test_time.h"

namespace tavori {
namespace {

using testing::at;
using testing::zone;

/// An expected rule, written the way the rows read best: Rule(weekly).every(2).on({monday}).
struct Rule {
  RecurrenceRule value;

  explicit Rule(int frequency) { value.frequency = frequency; }
  Rule& every(std::int64_t interval) {
    value.interval = interval;
    return *this;
  }
  Rule& on(std::initializer_list<int> weekdays) {
    value.daysOfTheWeek.emplace();
    for (int weekday : weekdays) value.daysOfTheWeek->push_back({weekday, 0});
    return *this;
  }
  Rule& dayOfMonth(int day) {
    value.daysOfTheMonth = std::vector{day};
    return *this;
  }
  Rule& month(int month) {
    value.monthsOfTheYear = std::vector{month};
    return *this;
  }
  Rule& endingAt(const char* instant) {
    value.end = RecurrenceEnd::withEndDate(at(instant));
    return *this;
  }
  Rule& endingAfter(std::int64_t count) {
    value.end = RecurrenceEnd::withOccurrenceCount(count);
    return *this;
  }
};

/// A rule as one line, so a failing row shows what differs.
std::string describe(const RecurrenceRule& rule) {
  auto list = [](const auto& values, auto item) {
    if (!values) return std::string("-");
    std::string text = "[";
    for (const auto& value : *values) text += (text.size() > 1 ? "," : "") + item(value);
    return text + "]";
  };
  auto number = [](int value) { return std::to_string(value); };
  std::string text =
      "frequency " + std::to_string(rule.frequency) + " every " + std::to_string(rule.interval) +
      " weekdays " +
      list(rule.daysOfTheWeek,
           [](const RecurrenceDayOfWeek& day) {
             return std::to_string(day.dayOfTheWeek) + "/" + std::to_string(day.weekNumber);
           }) +
      " days " + list(rule.daysOfTheMonth, number) + " months " +
      list(rule.monthsOfTheYear, number) + " end ";
  if (!rule.end) return text + "-";
  if (rule.end->endDate) return text + formatInternetDateTime(*rule.end->endDate);
  return text + "after " + std::to_string(rule.end->occurrenceCount);
}

/// What an earlier mirror left on the event; rows that keep the rules keep this one.
RecurrenceRule earlierRule() { return Rule(daily).every(9).value; }

enum class Outcome { replaced, cleared, unchanged };
constexpr Outcome cleared = Outcome::cleared, kept = Outcome::unchanged;

struct Expected {
  Expected(Outcome outcome) : outcome(outcome) {}
  Expected(const Rule& rule) : rule(rule.value) {}
  Outcome outcome = Outcome::replaced;
  RecurrenceRule rule;
};

/// The event's start and zone (null: floating), and the system's zone. The default start is
/// 10:00 on Saturday 15 March 2025 in Berlin.
struct Where {
  Where(const char* start = "2025-03-15T09:00:00Z", const char* eventZone = "Europe/Berlin",
        const char* systemZone = "Europe/Berlin")
      : start(start), eventZone(eventZone), systemZone(systemZone) {}
  const char* start;
  const char* eventZone;
  const char* systemZone;
};

struct Row {
  Row(const char* intent, const char* recurrence, Expected expected, Where where = {})
      : intent(intent), recurrence(recurrence), expected(expected), where(where) {}
  const char* intent;
  /// The recurrence object as JSON text; null passes no object at all.
  const char* recurrence;
  Expected expected;
  Where where;
};

const Row rows[] = {
    // The three worked examples.
    {"weekdays in order, unknown names skipped, the end at the last second of the until day",
     R"({"repeat":"weekly","every":2,"weekdays":["mon","Wed","xyz"],"until":"2025-06-30"})",
     Rule(weekly).every(2).on({monday, wednesday}).endingAt("2025-06-30T21:59:59Z")},
    {"yearly on the start's day and month, ending after a count",
     R"({"repeat":"yearly","occurrences":5})", Rule(yearly).dayOfMonth(15).month(3).endingAfter(5)},
    {"an until that is no day falls back to the count",
     R"({"repeat":"monthly","until":"2025-13-01","occurrences":3})",
     Rule(monthly).dayOfMonth(15).endingAfter(3)},

    // Cleared, kept, replaced.
    {"no object clears", nullptr, cleared},
    {"an empty object clears", "{}", cleared},
    {"none clears", R"({"repeat":"none","every":2})", cleared},
    {"a repeat that is no string clears", R"({"repeat":1})", cleared},
    {"a null repeat clears", R"({"repeat":null})", cleared},
    {"no repeat clears", R"({"every":2,"until":"2025-06-30"})", cleared},
    {"None is not none: kept", R"({"repeat":"None"})", kept},
    {"Daily is not daily: kept", R"({"repeat":"Daily"})", kept},
    {"an unknown frequency is kept", R"({"repeat":"hourly"})", kept},
    {"every 0 is kept", R"({"repeat":"daily","every":0})", kept},
    {"every -1 is kept", R"({"repeat":"daily","every":-1})", kept},
    {"every 1.5 is kept", R"({"repeat":"daily","every":1.5})", kept},
    {"every as a string is kept", R"({"repeat":"daily","every":"2"})", kept},
    {"every true is no number", R"({"repeat":"daily","every":true})", kept},
    {"every null is present and no number", R"({"repeat":"daily","every":null})", kept},
    {"an interval beyond 64 bits cannot be kept", R"({"repeat":"daily","every":1e30})", kept},
    {"no every means 1", R"({"repeat":"daily"})", Rule(daily)},
    {"every 2.0 is whole", R"({"repeat":"daily","every":2.0})", Rule(daily).every(2)},
    {"the largest interval a calendar file holds", R"({"repeat":"daily","every":32767})",
     Rule(daily).every(32767)},
    // Stored, a larger one would be another rule (libical writes 32767 for it).
    {"an interval above 32,767 is unusable", R"({"repeat":"daily","every":32768})", kept},
    {"an interval far above 32,767 is unusable", R"({"repeat":"daily","every":100000})", kept},

    // Ends.
    {"occurrences 0 means no end", R"({"repeat":"daily","occurrences":0})", Rule(daily)},
    {"occurrences 1 is a single occurrence", R"({"repeat":"daily","occurrences":1})",
     Rule(daily).endingAfter(1)},
    {"occurrences 2.5 is ignored", R"({"repeat":"daily","occurrences":2.5})", Rule(daily)},
    {"occurrences as a string is ignored", R"({"repeat":"daily","occurrences":"3"})", Rule(daily)},
    {"a valid until wins over occurrences",
     R"({"repeat":"daily","until":"2025-06-30","occurrences":4})",
     Rule(daily).endingAt("2025-06-30T21:59:59Z")},
    {"a leap day is a day; Berlin is at +01:00 in February",
     R"({"repeat":"daily","until":"2024-02-29"})", Rule(daily).endingAt("2024-02-29T22:59:59Z")},
    {"29 February 2025 does not exist", R"({"repeat":"daily","until":"2025-02-29"})", Rule(daily)},
    {"single-digit months do not write back",
     R"({"repeat":"daily","until":"2025-2-28","occurrences":2})", Rule(daily).endingAfter(2)},
    {"leading space", R"({"repeat":"daily","until":" 2025-06-30"})", Rule(daily)},
    {"trailing text", R"({"repeat":"daily","until":"2025-06-30x"})", Rule(daily)},
    {"a date-time is no day", R"({"repeat":"daily","until":"2025-06-30T00:00:00Z"})", Rule(daily)},
    {"until as a number is ignored", R"({"repeat":"daily","until":20250630,"occurrences":2})",
     Rule(daily).endingAfter(2)},
    {"until is read in the event's zone",
     R"({"repeat":"daily","until":"2025-06-30"})",
     Rule(daily).endingAt("2025-06-30T14:59:59Z"),
     {"2025-03-15T09:00:00Z", "Asia/Tokyo"}},
    {"a floating event's until is read in the system zone",
     R"({"repeat":"daily","until":"2025-06-30"})",
     Rule(daily).endingAt("2025-07-01T03:59:59Z"),
     {"2025-03-15T09:00:00Z", nullptr, "America/New_York"}},
    // Sao Paulo skipped 00:00-01:00 on 4 November 2018 (-03 to -02): 3 November ended at the gap.
    {"the day before a skipped midnight ends at 23:59:59",
     R"({"repeat":"daily","until":"2018-11-03"})",
     Rule(daily).endingAt("2018-11-04T02:59:59Z"),
     {"2018-10-01T12:00:00Z", "America/Sao_Paulo"}},
    {"a day whose midnight was skipped still counts",
     R"({"repeat":"daily","until":"2018-11-04"})",
     Rule(daily).endingAt("2018-11-05T01:59:59Z"),
     {"2018-10-01T12:00:00Z", "America/Sao_Paulo"}},
    // Apia went from 29 December 2011 23:59:59 -10 straight to 31 December 00:00 +14.
    {"a day the zone skipped is no day",
     R"({"repeat":"daily","until":"2011-12-30","occurrences":7})",
     Rule(daily).endingAfter(7),
     {"2011-12-01T12:00:00Z", "Pacific/Apia"}},
    {"the day before the skipped day ends where the next existing day begins",
     R"({"repeat":"daily","until":"2011-12-29"})",
     Rule(daily).endingAt("2011-12-30T09:59:59Z"),
     {"2011-12-01T12:00:00Z", "Pacific/Apia"}},

    // Weekdays.
    {"duplicates are kept, in any letter case", R"({"repeat":"weekly","weekdays":["MON","mon"]})",
     Rule(weekly).on({monday, monday})},
    {"every name of the table",
     R"({"repeat":"weekly","weekdays":["sat","FRI","Thu","wed","tUE","mon","sun"]})",
     Rule(weekly).on({saturday, friday, thursday, wednesday, tuesday, monday, sunday})},
    {"full names are not in the table", R"({"repeat":"weekly","weekdays":["monday"]})",
     Rule(weekly)},
    {"one element that is no string empties the list",
     R"({"repeat":"weekly","weekdays":["mon",3]})", Rule(weekly)},
    {"a string is no list", R"({"repeat":"weekly","weekdays":"mon"})", Rule(weekly)},
    {"an empty list", R"({"repeat":"weekly","weekdays":[]})", Rule(weekly)},
    {"weekdays mean nothing to a daily rule", R"({"repeat":"daily","weekdays":["mon"]})",
     Rule(daily)},
    {"weekdays mean nothing to a monthly rule", R"({"repeat":"monthly","weekdays":["mon"]})",
     Rule(monthly).dayOfMonth(15)},
    {"weekdays mean nothing to a yearly rule", R"({"repeat":"yearly","weekdays":["mon"]})",
     Rule(yearly).dayOfMonth(15).month(3)},

    // The start's day and month in the zone calendar.
    {"23:30 UTC on 31 January is 1 February in Tokyo",
     R"({"repeat":"monthly"})",
     Rule(monthly).dayOfMonth(1),
     {"2025-01-31T23:30:00Z", "Asia/Tokyo"}},
    {"floating: the system zone decides (New York: still 31 January)",
     R"({"repeat":"monthly"})",
     Rule(monthly).dayOfMonth(31),
     {"2025-01-31T23:30:00Z", nullptr, "America/New_York"}},
    {"floating: the system zone decides (Tokyo: 1 February)",
     R"({"repeat":"yearly"})",
     Rule(yearly).dayOfMonth(1).month(2),
     {"2025-01-31T23:30:00Z", nullptr, "Asia/Tokyo"}},
    {"a leap day start",
     R"({"repeat":"yearly"})",
     Rule(yearly).dayOfMonth(29).month(2),
     {"2024-02-29T12:00:00Z"}},
    {"New Year's Eve late in Kathmandu (+05:45) is already 1 January",
     R"({"repeat":"yearly"})",
     Rule(yearly).dayOfMonth(1).month(1),
     {"2024-12-31T18:15:00Z", "Asia/Kathmandu"}},
};

TEST(ApplyMirrorRecurrence, MapsTheRecurrenceObject) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    Event event;
    event.title = "Standup";
    event.startDate = at(row.where.start);
    event.endDate = event.startDate + std::chrono::hours{1};
    if (row.where.eventZone) event.timeZone = row.where.eventZone;
    event.recurrenceRules = {earlierRule()};
    const Event before = event;

    Json recurrence = row.recurrence ? Json::parse(row.recurrence) : Json();
    applyMirrorRecurrence(row.recurrence ? &recurrence : nullptr, event,
                          zone(row.where.systemZone));

    const RecurrenceRule& expected = row.expected.rule;
    switch (row.expected.outcome) {
      case Outcome::cleared:
        EXPECT_TRUE(event.recurrenceRules.empty());
        break;
      case Outcome::unchanged:
        EXPECT_EQ(event.recurrenceRules, std::vector{earlierRule()});
        break;
      case Outcome::replaced:
        ASSERT_EQ(event.recurrenceRules.size(), 1u);
        EXPECT_EQ(describe(event.recurrenceRules.front()), describe(expected));
        break;
    }
    // Nothing but the rules is touched.
    Event rest = event;
    rest.recurrenceRules = before.recurrenceRules;
    EXPECT_EQ(rest, before);
  }
}

TEST(ApplyMirrorRecurrence, ANewEventStaysWithoutRuleWhenTheObjectIsKept) {
  Event event;
  event.startDate = at("2025-03-15T09:00:00Z");
  Json recurrence = Json::parse(R"({"repeat":"weekly","every":"2"})");
  applyMirrorRecurrence(&recurrence, event, zone("Europe/Berlin"));
  EXPECT_TRUE(event.recurrenceRules.empty());
}

TEST(ApplyMirrorRecurrence, AValueThatIsNoObjectClears) {
  for (const char* text : {"[]", "\"weekly\"", "null", "3"}) {
    SCOPED_TRACE(text);
    Event event;
    event.recurrenceRules = {earlierRule()};
    Json value = Json::parse(text);
    applyMirrorRecurrence(&value, event, zone("Europe/Berlin"));
    EXPECT_TRUE(event.recurrenceRules.empty());
  }
}

}  // namespace
}  // namespace tavori
