// The rollout bucket on real files, and which releases it lets through.
#include <gtest/gtest.h>

#include "updater/feed.h"
#include "updater/rollout.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using testing::readFile;
using testing::writeFile;

Release release(const std::string& version, int rolloutPercent) {
  Release made;
  made.version = version;
  made.rolloutPercent = rolloutPercent;
  return made;
}

TEST(UpdaterRollout, TheBucketIsDrawnOnceAndKeptBesideTheRecord) {
  testing::TempFolder folder;
  const std::string file = folder.at("state/tamsel/rollout.json");
  int draws = 0;
  auto draw = [&] { return ++draws == 1 ? 37 : 80; };
  EXPECT_EQ(rolloutBucket(file, draw), 37);
  EXPECT_EQ(rolloutBucket(file, draw), 37);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(readFile(file), "{\"bucket\":37}\n");

  struct Row {
    const char* what;
    std::string content;
    int bucket;
  };
  const Row rows[] = {
      {.what = "written by another instance", .content = "{\"bucket\": 12}", .bucket = 12},
      {.what = "the highest bucket", .content = "{\"bucket\": 99}", .bucket = 99},
      // Anything else is redrawn and replaced, so the installation still gets a fixed bucket.
      {.what = "out of range", .content = "{\"bucket\": 100}", .bucket = 80},
      {.what = "not JSON", .content = "37", .bucket = 80},
      {.what = "empty", .content = "", .bucket = 80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    writeFile(file, row.content);
    EXPECT_EQ(rolloutBucket(file, draw), row.bucket);
    EXPECT_EQ(rolloutBucket(file, [] { return 3; }), row.bucket);
  }
}

TEST(UpdaterRollout, AReleaseReachesTheBucketsBelowItsPercentage) {
  struct Row {
    const char* what;
    int percent;
    int bucket;
    bool offered;
  };
  const Row rows[] = {
      {.what = "nobody at 0", .percent = 0, .bucket = 0, .offered = false},
      {.what = "the lowest bucket at 1", .percent = 1, .bucket = 0, .offered = true},
      {.what = "below half at 50", .percent = 50, .bucket = 49, .offered = true},
      {.what = "half and above at 50", .percent = 50, .bucket = 50, .offered = false},
      {.what = "everybody at 100", .percent = 100, .bucket = 99, .offered = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(isOffered(release("0.1.7", row.percent), [&] { return row.bucket; }), row.offered);
  }
  // A whole percentage needs no bucket at all: nothing is drawn or written for it.
  EXPECT_TRUE(isOffered(release("0.1.7", 100), []() -> int {
    ADD_FAILURE();
    return 0;
  }));
  EXPECT_FALSE(isOffered(release("0.1.7", 0), []() -> int {
    ADD_FAILURE();
    return 0;
  }));
}

TEST(UpdaterRollout, AReleaseHeldBackLeavesTheNewestOneOfferedBelowIt) {
  const std::vector<Release> releases = {release("0.1.7", 100), release("0.1.8", 20),
                                         release("0.1.9", 0)};
  auto newestFor = [&](int bucket) {
    const Release* newest = newestRelease(releases, "0.1.6", [&](const Release& candidate) {
      return isOffered(candidate, [&] { return bucket; });
    });
    return newest ? newest->version : "none";
  };
  EXPECT_EQ(newestFor(10), "0.1.8");
  EXPECT_EQ(newestFor(20), "0.1.7");
}

}  // namespace
}  // namespace tamsel
