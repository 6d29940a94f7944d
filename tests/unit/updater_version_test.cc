#include <gtest/gtest.h>

#include "updater/version.h"

namespace tamsel {
namespace {

TEST(UpdaterVersion, AcceptsOnlyDotSeparatedDigitRuns) {
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"1", true},   {"0.1.6", true}, {"007.2", true}, {"10.20.30.40", true}, {"", false},
      {".1", false}, {"1.", false},   {"1..2", false}, {"1.2-beta", false},   {"v1.2", false},
      {"+1", false}, {"1 .2", false}, {"1.2 ", false}, {"١.٢", false},  // Arabic-Indic digits are
                                                                        // not ASCII digits
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(isValidVersion(row.text), row.valid);
  }
}

TEST(UpdaterVersion, ComparesPartByPartAsNumbers) {
  struct Row {
    const char* a;
    const char* b;
    int order;  // sign of compareVersions(a, b)
  };
  const Row rows[] = {
      {.a = "0.1.10", .b = "0.1.9", .order = 1},  // numbers, not text
      {.a = "0.1.9", .b = "0.1.10", .order = -1},
      {.a = "0.2", .b = "0.1.99", .order = 1},  // an earlier part decides
      {.a = "1.0", .b = "1", .order = 0},       // a missing part is zero
      {.a = "1.0.1", .b = "1", .order = 1},
      {.a = "1", .b = "1.0.0.1", .order = -1},
      {.a = "1.01", .b = "1.1", .order = 0},  // leading zeros do not count
      {.a = "0010", .b = "9", .order = 1},
      {.a = "2", .b = "2", .order = 0},
      // Parts longer than any integer type still compare as numbers.
      {.a = "99999999999999999999999", .b = "99999999999999999999998", .order = 1},
      {.a = "1.99999999999999999999", .b = "2", .order = -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    int order = compareVersions(row.a, row.b);
    EXPECT_EQ((order > 0) - (order < 0), row.order);
    int reverse = compareVersions(row.b, row.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -row.order);
  }
}

}  // namespace
}  // namespace tamsel
