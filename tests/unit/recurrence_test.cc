/*
 * Checks how a recurrence object in JSON becomes the recurrence rules of a calendar event. A table
 * row supplies the JSON text, the event's start, the zones and the expected outcome; apply() reads
 * the object and then changes the event, and the test looks at what is left there. In the table
 * test the event starts with an earlier rule, so that rules emptied, a rule left alone and a rule
 * replaced can be told apart. Expected rules are built through the chained calls of Rule and
 * compared as text through describe(). A fresh event is made for each row, so no row depends on
 * another.
 */
#include "native/calendar/recurrence.h"

#include <gtest/gtest.h>

#include "unit/test_time.h"

namespace tavori {
namespace {

using testing::at;
using testing::zone;
// The rows read as the request does: Rule(weekly).on({monday}).
using enum RecurrenceFrequency;
using enum Weekday;

/// Reads the recurrence object and applies it as the writer does: the event's days in its own
/// zone, or in the system's zone when it is floating.
void apply(const Json* recurrence, Event& event, const date::time_zone& systemZone) {
  // The pointer is null in two cases: the event has no zone, or findZone gives none for its name.
  // Both take the system's zone on the next line, so a zone name that is not found is treated like
  // a floating event.
  const date::time_zone* own = event.timeZone ? findZone(*event.timeZone) : nullptr;
  // Reading the object needs no event or zone. The zone matters in the second step, where the
  // until day becomes an instant and the start becomes a day and month.
  applyMirrorRecurrence(mirrorRecurrence(recurrence), event, own ? *own : systemZone);
}

/// An expected rule, written the way the rows read best: Rule(weekly).every(2).on({monday}).
struct Rule {
  // Parts that a chain does not set keep the values RecurrenceRule starts with. Rule(daily) on its
  // own therefore also expects the default interval, no lists and no end, and a stray list or end
  // in the result fails the row.
  RecurrenceRule value;

  // A rule cannot be started without a frequency, and being explicit keeps a bare frequency from
  // turning into a Rule by accident.
  explicit Rule(RecurrenceFrequency frequency) { value.frequency = frequency; }
  Rule& every(std::int64_t interval) {
    value.interval = interval;
    return *this;
  }
  Rule& on(std::initializer_list<Weekday> weekdays) {
    // The list has to exist before days are added to it. It also means that on({}) would expect a
    // list that is present but empty, which describe() prints as "[]", while a Rule without on()
    // expects no list at all and prints "-".
    value.daysOfTheWeek.emplace();
    // Week number 0 goes with each weekday, and describe() prints it after the slash, so a result
    // with another week number does not match. Order and duplicates are kept as given.
    for (Weekday weekday : weekdays) value.daysOfTheWeek->push_back({weekday, 0});
    return *this;
  }
  Rule& dayOfMonth(int day) {
    // The list is replaced, not extended: a second call leaves just its own day.
    value.daysOfTheMonth = std::vector{day};
    return *this;
  }
  Rule& month(int month) {
    value.monthsOfTheYear = std::vector{month};
    return *this;
  }
  Rule& endingAt(const char* instant) {
    // Both kinds of end are stored in the same field, so the later of endingAt and endingAfter in
    // a chain wins. A rule never expects both.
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
  // Turns an optional list into text, with "-" for no list and "[]" for an empty one, so that the
  // two do not compare equal. The text begins as the single character "[", so a length above 1
  // means an item is already there and a comma is due: days 1 and 2 become "[1", then "[1,2", then
  // "[1,2]".
  auto list = [](const auto& values, auto item) {
    if (!values) return std::string("-");
    std::string text = "[";
    for (const auto& value : *values) text += (text.size() > 1 ? "," : "") + item(value);
    return text + "]";
  };
  auto number = [](int value) { return std::to_string(value); };
  // Rule(yearly).dayOfMonth(15).month(3).endingAfter(5) gives a line that finishes with "weekdays
  // - days [15] months [3] end after 5". A field that is not added here is not compared by the
  // table test.
  std::string text = "frequency " + std::to_string(static_cast<int>(rule.frequency)) + " every " +
                     std::to_string(rule.interval) + " weekdays " +
                     list(rule.daysOfTheWeek,
                          [](const RecurrenceDayOfWeek& day) {
                            return std::to_string(static_cast<int>(day.dayOfTheWeek)) + "/" +
                                   std::to_string(day.weekNumber);
                          }) +
                     " days " + list(rule.daysOfTheMonth, number) + " months " +
                     list(rule.monthsOfTheYear, number) + " end ";
  if (!rule.end) return text + "-";
  // The date is looked at first; an end without one is taken to be a count.
  if (rule.end->endDate) return text + formatInternetDateTime(*rule.end->endDate);
  return text + "after " + std::to_string(rule.end->occurrenceCount);
}

/// What an earlier mirror left on the event; rows that keep the rules keep this one.
RecurrenceRule earlierRule() { return Rule(daily).every(9).value; }

// replaced means exactly one new rule, cleared means no rules, and unchanged means the earlier
// rule is still the sole one. The short names below let a row say "cleared" or "kept" without the
// enum's prefix.
enum class Outcome { replaced, cleared, unchanged };
constexpr Outcome cleared = Outcome::cleared, kept = Outcome::unchanged;

// Both constructors are implicit on purpose of use: a row can assign either an outcome or a Rule
// chain to the same field. A Rule leaves the outcome at replaced, while an outcome leaves the rule
// at its defaults, which the test then does not compare.
struct Expected {
  Expected(Outcome outcome) : outcome(outcome) {}
  Expected(const Rule& rule) : rule(rule.value) {}
  Outcome outcome = Outcome::replaced;
  RecurrenceRule rule;
};

/// The event's start and zone (null: floating), and the system's zone. The default start is
/// 10:00 on Saturday 15 March 2025 in Berlin.
struct Where {
  const char* start = "2025-03-15T09:00:00Z";
  const char* eventZone = "Europe/Berlin";
  const char* systemZone = "Europe/Berlin";
};

// The rows name their fields, and a field left out takes its default. Most of the table relies on
// this for the start and the zones, so changing a default in Where changes what those rows expect.
struct Row {
  const char* intent;
  /// The recurrence object as JSON text; null passes no object at all.
  const char* json;
  Expected expected;
  Where where = {};
};

// An until day ends one second before the next day begins in the deciding zone. For 2025-06-30
// Berlin is at +02:00, so 23:59:59 is 21:59:59Z; Tokyo at +09:00 gives 14:59:59Z, and New York at
// -04:00 gives 03:59:59Z on 1 July. Where Sao Paulo skips midnight, 4 November 2018 begins at
// 03:00Z, so the day before ends at 02:59:59Z. In Apia 29 December 2011 ends at 10:00Z on the
// 30th, less one second. The Kathmandu start, 18:15Z plus 5:45, is exactly midnight on 1 January.
const Row rows[] = {
    // The three worked examples.
    {.intent =
         "weekdays in order, unknown names skipped, the end at the last second of the until day",
     .json = R"({"repeat":"weekly","every":2,"weekdays":["mon","Wed","xyz"],"until":"2025-06-30"})",
     .expected = Rule(weekly).every(2).on({monday, wednesday}).endingAt("2025-06-30T21:59:59Z")},
    {.intent = "yearly on the start's day and month, ending after a count",
     .json = R"({"repeat":"yearly","occurrences":5})",
     .expected = Rule(yearly).dayOfMonth(15).month(3).endingAfter(5)},
    {.intent = "an until that is no day falls back to the count",
     .json = R"({"repeat":"monthly","until":"2025-13-01","occurrences":3})",
     .expected = Rule(monthly).dayOfMonth(15).endingAfter(3)},

    // Cleared, kept, replaced.
    {.intent = "no object clears", .json = nullptr, .expected = cleared},
    {.intent = "an empty object clears", .json = "{}", .expected = cleared},
    {.intent = "none clears", .json = R"({"repeat":"none","every":2})", .expected = cleared},
    {.intent = "a repeat that is no string clears", .json = R"({"repeat":1})", .expected = cleared},
    {.intent = "a null repeat clears", .json = R"({"repeat":null})", .expected = cleared},
    {.intent = "no repeat clears",
     .json = R"({"every":2,"until":"2025-06-30"})",
     .expected = cleared},
    {.intent = "None is not none: kept", .json = R"({"repeat":"None"})", .expected = kept},
    {.intent = "Daily is not daily: kept", .json = R"({"repeat":"Daily"})", .expected = kept},
    {.intent = "an unknown frequency is kept", .json = R"({"repeat":"hourly"})", .expected = kept},
    {.intent = "every 0 is kept", .json = R"({"repeat":"daily","every":0})", .expected = kept},
    {.intent = "every -1 is kept", .json = R"({"repeat":"daily","every":-1})", .expected = kept},
    {.intent = "every 1.5 is kept", .json = R"({"repeat":"daily","every":1.5})", .expected = kept},
    {.intent = "every as a string is kept",
     .json = R"({"repeat":"daily","every":"2"})",
     .expected = kept},
    {.intent = "every true is no number",
     .json = R"({"repeat":"daily","every":true})",
     .expected = kept},
    {.intent = "every null is present and no number",
     .json = R"({"repeat":"daily","every":null})",
     .expected = kept},
    {.intent = "an interval beyond 64 bits cannot be kept",
     .json = R"({"repeat":"daily","every":1e30})",
     .expected = kept},
    {.intent = "no every means 1", .json = R"({"repeat":"daily"})", .expected = Rule(daily)},
    {.intent = "every 2.0 is whole",
     .json = R"({"repeat":"daily","every":2.0})",
     .expected = Rule(daily).every(2)},
    {.intent = "the largest interval a calendar file holds",
     .json = R"({"repeat":"daily","every":32767})",
     .expected = Rule(daily).every(32767)},
    // A store that cannot hold a larger one refuses the save rather than keep another rule.
    {.intent = "an interval above 32,767 is a rule",
     .json = R"({"repeat":"daily","every":32768})",
     .expected = Rule(daily).every(32768)},
    {.intent = "an interval far above 32,767 is a rule",
     .json = R"({"repeat":"daily","every":100000})",
     .expected = Rule(daily).every(100000)},

    // Ends.
    {.intent = "occurrences 0 means no end",
     .json = R"({"repeat":"daily","occurrences":0})",
     .expected = Rule(daily)},
    {.intent = "occurrences 1 is a single occurrence",
     .json = R"({"repeat":"daily","occurrences":1})",
     .expected = Rule(daily).endingAfter(1)},
    {.intent = "occurrences 2.5 is ignored",
     .json = R"({"repeat":"daily","occurrences":2.5})",
     .expected = Rule(daily)},
    {.intent = "occurrences as a string is ignored",
     .json = R"({"repeat":"daily","occurrences":"3"})",
     .expected = Rule(daily)},
    {.intent = "a valid until wins over occurrences",
     .json = R"({"repeat":"daily","until":"2025-06-30","occurrences":4})",
     .expected = Rule(daily).endingAt("2025-06-30T21:59:59Z")},
    {.intent = "a leap day is a day; Berlin is at +01:00 in February",
     .json = R"({"repeat":"daily","until":"2024-02-29"})",
     .expected = Rule(daily).endingAt("2024-02-29T22:59:59Z")},
    {.intent = "29 February 2025 does not exist",
     .json = R"({"repeat":"daily","until":"2025-02-29"})",
     .expected = Rule(daily)},
    {.intent = "single-digit months do not write back",
     .json = R"({"repeat":"daily","until":"2025-2-28","occurrences":2})",
     .expected = Rule(daily).endingAfter(2)},
    {.intent = "leading space",
     .json = R"({"repeat":"daily","until":" 2025-06-30"})",
     .expected = Rule(daily)},
    {.intent = "trailing text",
     .json = R"({"repeat":"daily","until":"2025-06-30x"})",
     .expected = Rule(daily)},
    {.intent = "a date-time is no day",
     .json = R"({"repeat":"daily","until":"2025-06-30T00:00:00Z"})",
     .expected = Rule(daily)},
    {.intent = "until as a number is ignored",
     .json = R"({"repeat":"daily","until":20250630,"occurrences":2})",
     .expected = Rule(daily).endingAfter(2)},
    {.intent = "until is read in the event's zone",
     .json = R"({"repeat":"daily","until":"2025-06-30"})",
     .expected = Rule(daily).endingAt("2025-06-30T14:59:59Z"),
     .where = {.eventZone = "Asia/Tokyo"}},
    {.intent = "a floating event's until is read in the system zone",
     .json = R"({"repeat":"daily","until":"2025-06-30"})",
     .expected = Rule(daily).endingAt("2025-07-01T03:59:59Z"),
     .where = {.eventZone = nullptr, .systemZone = "America/New_York"}},
    // Sao Paulo skipped 00:00-01:00 on 4 November 2018 (-03 to -02): 3 November ended at the gap.
    {.intent = "the day before a skipped midnight ends at 23:59:59",
     .json = R"({"repeat":"daily","until":"2018-11-03"})",
     .expected = Rule(daily).endingAt("2018-11-04T02:59:59Z"),
     .where = {.start = "2018-10-01T12:00:00Z", .eventZone = "America/Sao_Paulo"}},
    {.intent = "a day whose midnight was skipped still counts",
     .json = R"({"repeat":"daily","until":"2018-11-04"})",
     .expected = Rule(daily).endingAt("2018-11-05T01:59:59Z"),
     .where = {.start = "2018-10-01T12:00:00Z", .eventZone = "America/Sao_Paulo"}},
    // Apia went from 29 December 2011 23:59:59 -10 straight to 31 December 00:00 +14.
    {.intent = "a day the zone skipped is no day",
     .json = R"({"repeat":"daily","until":"2011-12-30","occurrences":7})",
     .expected = Rule(daily).endingAfter(7),
     .where = {.start = "2011-12-01T12:00:00Z", .eventZone = "Pacific/Apia"}},
    {.intent = "the day before the skipped day ends where the next existing day begins",
     .json = R"({"repeat":"daily","until":"2011-12-29"})",
     .expected = Rule(daily).endingAt("2011-12-30T09:59:59Z"),
     .where = {.start = "2011-12-01T12:00:00Z", .eventZone = "Pacific/Apia"}},

    // Weekdays.
    {.intent = "duplicates are kept, in any letter case",
     .json = R"({"repeat":"weekly","weekdays":["MON","mon"]})",
     .expected = Rule(weekly).on({monday, monday})},
    {.intent = "every name of the table",
     .json = R"({"repeat":"weekly","weekdays":["sat","FRI","Thu","wed","tUE","mon","sun"]})",
     .expected = Rule(weekly).on({saturday, friday, thursday, wednesday, tuesday, monday, sunday})},
    {.intent = "full names are not in the table",
     .json = R"({"repeat":"weekly","weekdays":["monday"]})",
     .expected = Rule(weekly)},
    {.intent = "one element that is no string empties the list",
     .json = R"({"repeat":"weekly","weekdays":["mon",3]})",
     .expected = Rule(weekly)},
    {.intent = "a string is no list",
     .json = R"({"repeat":"weekly","weekdays":"mon"})",
     .expected = Rule(weekly)},
    {.intent = "an empty list",
     .json = R"({"repeat":"weekly","weekdays":[]})",
     .expected = Rule(weekly)},
    {.intent = "weekdays mean nothing to a daily rule",
     .json = R"({"repeat":"daily","weekdays":["mon"]})",
     .expected = Rule(daily)},
    {.intent = "weekdays mean nothing to a monthly rule",
     .json = R"({"repeat":"monthly","weekdays":["mon"]})",
     .expected = Rule(monthly).dayOfMonth(15)},
    {.intent = "weekdays mean nothing to a yearly rule",
     .json = R"({"repeat":"yearly","weekdays":["mon"]})",
     .expected = Rule(yearly).dayOfMonth(15).month(3)},

    // The start's day and month in the zone calendar.
    {.intent = "23:30 UTC on 31 January is 1 February in Tokyo",
     .json = R"({"repeat":"monthly"})",
     .expected = Rule(monthly).dayOfMonth(1),
     .where = {.start = "2025-01-31T23:30:00Z", .eventZone = "Asia/Tokyo"}},
    {.intent = "floating: the system zone decides (New York: still 31 January)",
     .json = R"({"repeat":"monthly"})",
     .expected = Rule(monthly).dayOfMonth(31),
     .where = {.start = "2025-01-31T23:30:00Z",
               .eventZone = nullptr,
               .systemZone = "America/New_York"}},
    {.intent = "floating: the system zone decides (Tokyo: 1 February)",
     .json = R"({"repeat":"yearly"})",
     .expected = Rule(yearly).dayOfMonth(1).month(2),
     .where = {.start = "2025-01-31T23:30:00Z", .eventZone = nullptr, .systemZone = "Asia/Tokyo"}},
    {.intent = "a leap day start",
     .json = R"({"repeat":"yearly"})",
     .expected = Rule(yearly).dayOfMonth(29).month(2),
     .where = {.start = "2024-02-29T12:00:00Z"}},
    {.intent = "New Year's Eve late in Kathmandu (+05:45) is already 1 January",
     .json = R"({"repeat":"yearly"})",
     .expected = Rule(yearly).dayOfMonth(1).month(1),
     .where = {.start = "2024-12-31T18:15:00Z", .eventZone = "Asia/Kathmandu"}},
};

// One loop covers the whole table, and the intent of the row is attached to its failures. The
// earlier rule, daily with interval 9, matches no row's expected rule, so a result that was merely
// left alone cannot pass for a replacement.
TEST(ApplyMirrorRecurrence, MapsTheRecurrenceObject) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    Event event;
    event.title = "Standup";
    event.startDate = at(row.where.start);
    event.endDate = event.startDate + std::chrono::hours{1};
    // A null zone leaves the event's own zone unset, which makes it floating and lets the system
    // zone of the row decide.
    if (row.where.eventZone) event.timeZone = row.where.eventZone;
    event.recurrenceRules = {earlierRule()};
    // The copy has to be taken after the earlier rule is set and before apply() changes the event,
    // since it serves as the reference for everything else.
    const Event before = event;

    // A null json pointer and the JSON text "null" are different inputs. Here the first leads to a
    // null pointer being passed on, so the placeholder value is never read; the second is covered
    // by the test for values that are no object.
    Json recurrence = row.json ? Json::parse(row.json) : Json();
    apply(row.json ? &recurrence : nullptr, event, zone(row.where.systemZone));

    const RecurrenceRule& expected = row.expected.rule;
    switch (row.expected.outcome) {
      case Outcome::cleared: EXPECT_TRUE(event.recurrenceRules.empty()); break;
      case Outcome::unchanged: EXPECT_EQ(event.recurrenceRules, std::vector{earlierRule()}); break;
      case Outcome::replaced:
        // This must stop the test, because front() on an empty vector is undefined. It leaves the
        // whole function, so the rows after a failing one are not run.
        ASSERT_EQ(event.recurrenceRules.size(), 1u);
        // Comparing the text instead of the rules makes a failure print both lines in full, with
        // the differing part readable.
        EXPECT_EQ(describe(event.recurrenceRules.front()), describe(expected));
        break;
    }
    // Nothing but the rules is touched.
    Event rest = event;
    // With the earlier rules put back into a copy, one comparison of whole events covers the
    // title, dates and zone together. It works the same way for all three outcomes.
    rest.recurrenceRules = before.recurrenceRules;
    EXPECT_EQ(rest, before);
  }
}

// Here "every" is a string, which in the table means the existing rules are kept. The event has
// none to keep, so it must end up with none: the weekly frequency, valid by itself, must not
// produce a rule.
TEST(ApplyMirrorRecurrence, ANewEventStaysWithoutRuleWhenTheObjectIsKept) {
  Event event;
  event.startDate = at("2025-03-15T09:00:00Z");
  Json recurrence = Json::parse(R"({"repeat":"weekly","every":"2"})");
  apply(&recurrence, event, zone("Europe/Berlin"));
  EXPECT_TRUE(event.recurrenceRules.empty());
}

// These values arrive through a pointer that is not null, unlike the row without an object. They
// must empty the rules as an empty object does, and not leave them as an unknown frequency does.
// The string "weekly" is no shorthand for an object that repeats weekly.
TEST(ApplyMirrorRecurrence, AValueThatIsNoObjectClears) {
  for (const char* text : {"[]", "\"weekly\"", "null", "3"}) {
    SCOPED_TRACE(text);
    Event event;
    event.recurrenceRules = {earlierRule()};
    Json value = Json::parse(text);
    apply(&value, event, zone("Europe/Berlin"));
    EXPECT_TRUE(event.recurrenceRules.empty());
  }
}

}  // namespace
}  // namespace tavori
