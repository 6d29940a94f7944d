/*
 * Checks how request text becomes a JSON object and how values are then read out of it. Text that
 * is not one complete object within the nesting bound parses to an empty object, so the expected
 * values need no separate error case. The member readers answer false or null for a missing key or
 * another type, and the number readers give nothing for a value that is not whole. The tests share
 * no state.
 */
#include "native/core/json.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

TEST(ParseRequest, OnlyAnObjectIsARequest) {
  using namespace std::string_literals;
  // The text is a std::string and not a C string, so that the rows with a NUL byte keep what
  // follows it.
  struct Row {
    std::string text;
    Json expected;
  };
  const Row rows[] = {
      {R"({"request":true})", Json{{"request", true}}},
      {" \n{\"a\":[1,{\"b\":null}]}\n ", Json{{"a", Json::array({1, Json{{"b", nullptr}}})}}},
      {R"({"a":1,"a":2})", Json{{"a", 2}}},  // the last of duplicate keys wins
      {"", Json::object()},
      {"[{\"request\":true}]", Json::object()},
      {"null", Json::object()},
      {"true", Json::object()},
      {"\"text\"", Json::object()},
      {"{\"request\":true", Json::object()},
      {"{\"request\":true}}", Json::object()},
      {"{\"a\":\"\xff\"}", Json::object()},
      {"not json", Json::object()},
      // A NUL byte is not JSON, wherever it stands: the request is empty, not what precedes it.
      {"{\"settings\":true}\0{\"x\":1}"s, Json::object()},
      {"{\"settings\":true}\0"s, Json::object()},
      {"{\"settings\":\"a\0b\"}"s, Json::object()},
      {"\0{\"settings\":true}"s, Json::object()},
  };
  for (const Row& row : rows) {
    // PrintToString escapes control bytes, which keeps the NUL and invalid UTF-8 rows readable in
    // a failure message.
    SCOPED_TRACE(testing::PrintToString(row.text));
    EXPECT_EQ(parseRequest(row.text), row.expected);
  }
}

TEST(ParseRequest, BoundsTheNesting) {
  auto nested = [](int depth) {
    // The outer object is one level, so depth - 1 arrays go inside it: depth 3 gives {"a":[[]]}.
    std::string inner(depth - 1, '[');
    return "{\"a\":" + inner + std::string(depth - 1, ']') + "}";
  };
  EXPECT_NE(parseRequest(nested(maxRequestDepth)), Json::object());
  EXPECT_EQ(parseRequest(nested(maxRequestDepth + 1)), Json::object());
  // Brackets inside strings are text, not nesting.
  EXPECT_EQ(
      parseRequest("{\"a\":\"" + std::string(2000, '[') + "\"}").at("a").get<std::string>().size(),
      2000u);
}

TEST(Members, CountOnlyWithTheExpectedType) {
  Json request = parseRequest(R"({"t":true,"f":false,"one":1,"s":"true","n":null,"o":{"t":true}})");
  EXPECT_TRUE(flag(request, "t"));
  // Nothing is converted to a boolean: the number 1 and the string "true" are not flags, and an
  // object does not count for the true value inside it.
  for (const char* key : {"f", "one", "s", "n", "o", "absent"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(flag(request, key));
  }
  ASSERT_NE(stringMember(request, "s"), nullptr);
  EXPECT_EQ(*stringMember(request, "s"), "true");
  EXPECT_EQ(stringMember(request, "t"), nullptr);
  EXPECT_EQ(stringMember(request, "absent"), nullptr);
  // A key is not taken as an index: asking an array for "0" finds nothing, although it has an
  // element there.
  EXPECT_EQ(member(Json::array({1}), "0"), nullptr);
}

TEST(WholeNumbers, AreNumbersWithAWholeValue) {
  struct Row {
    const char* text;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
  };
  // The largest 64-bit integer shows why the two results are separate: as a double it rounds up to
  // 2^63, which no longer fits, yet the integer must come back exact. 18446744073709551615 and
  // 1e300 are whole but too large, so they have a number and no integer.
  const Row rows[] = {
      {.text = "2", .number = 2, .integer = 2},
      {.text = "2.0", .number = 2, .integer = 2},
      {.text = "-15", .number = -15, .integer = -15},
      {.text = "1e3", .number = 1000, .integer = 1000},
      {.text = "1.5", .number = std::nullopt, .integer = std::nullopt},
      {.text = "true", .number = std::nullopt, .integer = std::nullopt},
      {.text = "\"2\"", .number = std::nullopt, .integer = std::nullopt},
      {.text = "null", .number = std::nullopt, .integer = std::nullopt},
      {.text = "9223372036854775807", .number = 9223372036854775807.0, .integer = INT64_MAX},
      {.text = "18446744073709551615", .number = 18446744073709551615.0, .integer = std::nullopt},
      {.text = "1e300", .number = 1e300, .integer = std::nullopt},
      {.text = "-9223372036854775808.0", .number = -9223372036854775808.0, .integer = INT64_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Parsed directly, since parseRequest would turn these bare values into an empty object.
    Json value = Json::parse(row.text);
    EXPECT_EQ(wholeNumber(value), row.number);
    EXPECT_EQ(wholeInteger(value), row.integer);
  }
}

}  // namespace
}  // namespace tavori
