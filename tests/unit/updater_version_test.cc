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
      {"1", true},          {"0.1.6", true},      {"007.2", true},
      {"10.20.30.40", true}, {"", false},          {".1", false},
      {"1.", false},        {"1..2", false},      {"1.2-beta", false},
      {"v1.2", false},      {"+1", false},        {"1 .2", false},
      {"1.2 ", false},      {"١.٢", false},  // Arabic-Indic digits are not ASCII digits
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
      {"0.1.10", "0.1.9", 1},   // numbers, not text
      {"0.1.9", "0.1.10", -1},
      {"0.2", "0.1.99", 1},     // an earlier part decides
      {"1.0", "1", 0},          // a missing part is zero
      {"1.0.1", "1", 1},
      {"1", "1.0.0.1", -1},
      {"1.01", "1.1", 0},       // leading zeros do not count
      {"0010", "9", 1},
      {"2", "2", 0},
      // Parts longer than any integer type still compare as numbers.
      {"99999999999999999999999", "99999999999999999999998", 1},
      {"1.99999999999999999999", "2", -1},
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
