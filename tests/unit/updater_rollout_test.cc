// The rollout bucket on real files, and which releases it lets through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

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

/// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdaterRollout, ARunKilledWhileWritingTheBucketLeavesNoFileBehind) {
  testing::TempFolder folder;
  const std::string file = folder.at("state/tamsel/rollout.json");
  // The first byte written past the limit kills the process (SIGXFSZ): a run killed in the
  // middle of writing its bucket, at the worst moment.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    rolloutBucket(file, [] { return 37; });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  EXPECT_EQ(namesIn(folder.at("state/tamsel")), std::vector<std::string>{});
  // The next run draws its bucket as if nothing had happened.
  EXPECT_EQ(rolloutBucket(file, [] { return 12; }), 12);
  EXPECT_EQ(namesIn(folder.at("state/tamsel")), std::vector<std::string>{"rollout.json"});
}

TEST(UpdaterRollout, TheNextStartRemovesTheTemporaryFilesOfKilledRunsOnly) {
  testing::TempFolder folder;
  const std::string state = folder.at("state/tamsel");
  std::filesystem::create_directories(state);
  auto place = [&](const std::string& name, std::chrono::minutes age) {
    writeFile(state + "/" + name, "{\"bucket\":");
    const auto when = std::chrono::system_clock::now() - age;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::system_clock::to_time_t(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, (state + "/" + name).c_str(), times, 0);
  };
  place("rollout.json", std::chrono::minutes(60));
  place("installed.json", std::chrono::minutes(60));
  // Left by killed runs: of this version where files without a name cannot be made (and of
  // replaceAtomically), and of earlier versions.
  place(".rollout.json.a1B2c3.partial", std::chrono::minutes(60));
  place("rollout.json.Xy9Zw8", std::chrono::minutes(60));
  // Another instance's write may be under way.
  place(".rollout.json.q4R5s6.partial", std::chrono::minutes(0));
  // Not ours.
  place("rollout.json.bak", std::chrono::minutes(60));
  place(".installed.json.a1B2c3.partial", std::chrono::minutes(60));
  std::filesystem::create_directory(state + "/rollout.json.d1E2f3");
  std::filesystem::create_symlink(state + "/installed.json", state + "/rollout.json.g4H5i6");

  removeAbandonedRolloutFiles(state + "/rollout.json");
  EXPECT_EQ(namesIn(state),
            (std::vector<std::string>{
                ".installed.json.a1B2c3.partial", ".rollout.json.q4R5s6.partial", "installed.json",
                "rollout.json", "rollout.json.bak", "rollout.json.d1E2f3", "rollout.json.g4H5i6"}));
  // A missing folder has nothing to clean.
  removeAbandonedRolloutFiles(folder.at("gone/rollout.json"));
}

}  // namespace
}  // namespace tamsel
