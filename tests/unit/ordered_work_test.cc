/*
 * Checks a helper that runs numbered tasks on several threads yet hands their results over in
 * index order, and the function that picks the number of threads. Tasks may run on worker threads,
 * while delivery stays on the calling thread, so the tests collect results in plain variables and
 * use atomics for what tasks share.
 */
#include "common/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavori {
namespace {

TEST(RunInOrder, DeliversEveryResultInIndexOrderOnTheCallingThread) {
  // Includes more workers than tasks, and no tasks at all, where nothing may be delivered.
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    for (std::size_t count : {0u, 1u, 2u, 7u, 500u}) {
      SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " tasks");
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<std::size_t> delivered;
      runInOrder<std::size_t>(
          count, workers,
          [&](std::size_t index) {
            // Later tasks finish first wherever they can.
            std::this_thread::sleep_for(std::chrono::microseconds((count - index) % 7 * 30));
            return index * 10;
          },
          [&](std::size_t& result) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            delivered.push_back(result);
          });
      ASSERT_EQ(delivered.size(), count);
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(delivered[i], i * 10);
    }
  }
}

TEST(RunInOrder, OneWorkerRunsEachTaskOnTheCallingThreadBeforeTheNext) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> log;
  runInOrder<int>(
      3, 1,
      [&](std::size_t index) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        log.push_back("run " + std::to_string(index));
        return 0;
      },
      [&](int&) { log.push_back("deliver"); });
  EXPECT_EQ(log,
            (std::vector<std::string>{"run 0", "deliver", "run 1", "deliver", "run 2", "deliver"}));
}

TEST(RunInOrder, ASlowTaskHoldsBackNoMoreThanTheLookahead) {
  // Task 0 waits until every task the workers may start without it has started: then no more
  // than workers × lookahead results are ever held, however many tasks follow.
  const unsigned workers = 3;
  const std::size_t lookahead = 2, count = 200;
  // Tasks on different threads update these, so they are atomic. The next two are touched during
  // delivery, on the calling thread, and need no guard.
  std::atomic<std::size_t> started = 0, highest = 0;
  std::size_t mostHeld = 0, delivered = 0;
  runInOrder<std::size_t>(
      count, workers,
      [&](std::size_t index) {
        ++started;
        std::size_t seen = highest.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // this index is stored or a higher one is already there.
        while (index > seen && !highest.compare_exchange_weak(seen, index)) {
        }
        // Holds back the first result until 3 × 2 = 6 tasks have started. If fewer were allowed to
        // start, this loop would not end.
        if (index == 0)
          while (started < workers * lookahead) std::this_thread::yield();
        return index;
      },
      [&](std::size_t& index) {
        EXPECT_EQ(index, delivered);
        ++delivered;
        // Counts the started tasks from this result up to the highest index. With index 0 due and
        // task 5 started, that is 5 + 1 - 0 = 6, just at the limit.
        mostHeld = std::max(mostHeld, highest.load() + 1 - index);
      },
      lookahead);
  EXPECT_EQ(delivered, count);
  EXPECT_LE(mostHeld, workers * lookahead);
}

// Other workers may already have finished tasks after number 5, but their results must not be
// delivered.
TEST(RunInOrder, AThrowingTaskReachesTheCallerAfterTheResultsBeforeIt) {
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    std::vector<int> delivered;
    EXPECT_THROW(runInOrder<int>(
                     100, workers,
                     [](std::size_t index) {
                       if (index == 5) throw std::runtime_error("unreadable");
                       return static_cast<int>(index);
                     },
                     [&](int& result) { delivered.push_back(result); }),
                 std::runtime_error);
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4}));
  }
}

TEST(WorkerCount, ASettingFromOneToSixtyFourElseOnePerCore) {
  // The standard lets hardware_concurrency return 0 when the count is unknown, hence the minimum
  // of one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  struct Row {
    const char* setting;
    unsigned count;
  } rows[] = {{.setting = "1", .count = 1},      {.setting = "4", .count = 4},
              {.setting = "64", .count = 64},    {.setting = nullptr, .count = cores},
              {.setting = "", .count = cores},   {.setting = "0", .count = cores},
              {.setting = "65", .count = cores}, {.setting = "2x", .count = cores},
              {.setting = "-2", .count = cores}, {.setting = " 2", .count = cores}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting ? row.setting : "(unset)");
    EXPECT_EQ(workerCount(row.setting), row.count);
  }
}

}  // namespace
}  // namespace tavori
