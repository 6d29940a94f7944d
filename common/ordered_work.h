// Work done on several threads and delivered in its own order: the reads of a calendar window
// and of an address book parse their files on every core, while the reply keeps the order one
// thread would give it.
#pragma once

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tavori {

/// How many threads a read uses: one per core the system reports (at least one), unless
/// `setting` names a count from 1 to 64 (how benchmarks and tests compare counts).
inline unsigned workerCount(const char* setting = nullptr) {
  std::string_view text = setting ? setting : "";
  unsigned count = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && count >= 1 &&
      count <= 64)
    return count;
  return std::max(1u, std::thread::hardware_concurrency());
}

/// Runs `task(0)` … `task(count - 1)` on `workers` threads, the calling thread one of them, and
/// hands each result to `deliver` on the calling thread, in index order, as soon as it and every
/// result before it are done. With one worker (or one task) everything runs on the calling
/// thread, one task after another, and no thread is made.
///
/// At most `workers * lookahead` results wait for delivery at a time: a slow task holds back
/// the delivery of the tasks after it, and the workers go no further than that ahead of it, so
/// what is held stays bounded however many tasks there are. A task that throws ends the run:
/// the exception reaches the caller from the delivery of its result, after the workers have
/// stopped.
template <typename Result>
void runInOrder(std::size_t count, unsigned workers, const std::function<Result(std::size_t)>& task,
                const std::function<void(Result&)>& deliver, std::size_t lookahead = 16) {
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), count));
  if (workers <= 1) {
    for (std::size_t index = 0; index < count; ++index) {
      Result result = task(index);
      deliver(result);
    }
    return;
  }

  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool done = false;
  };
  const std::size_t window = workers * std::max<std::size_t>(lookahead, 1);
  std::vector<Slot> slots(window);  // task i waits in slots[i % window]
  std::mutex mutex;
  std::condition_variable taskDone, slotFree;
  std::size_t next = 0;       // the next task to start
  std::size_t delivered = 0;  // tasks delivered so far
  std::size_t idle = 0;       // workers waiting for a free slot
  bool stopping = false;

  // Whether task `next` may start: the results it would be held behind fit the window.
  auto startable = [&] { return next < count && next < delivered + window; };
  auto run = [&](std::size_t index) {
    Slot finished;
    try {
      finished.result.emplace(task(index));
    } catch (...) {
      finished.failure = std::current_exception();
    }
    bool awaited;
    {
      std::lock_guard lock(mutex);
      Slot& slot = slots[index % window];
      slot.result = std::move(finished.result);
      slot.failure = finished.failure;
      slot.done = true;
      awaited = index == delivered;
    }
    // Only the result the calling thread may be waiting for wakes it.
    if (awaited) taskDone.notify_one();
  };
  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex);
        ++idle;
        slotFree.wait(lock, [&] { return stopping || next >= count || startable(); });
        --idle;
        if (stopping || next >= count) return;
        index = next++;
      }
      run(index);
    }
  };

  std::vector<std::jthread> threads;
  threads.reserve(workers - 1);
  auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    slotFree.notify_all();
    threads.clear();  // joins
  };
  try {
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    while (delivered < count) {
      Slot& slot = slots[delivered % window];
      std::optional<std::size_t> mine;
      {
        std::unique_lock lock(mutex);
        // Rather than sleep until the next result is in, this thread takes a task of its own:
        // a wake for each of thousands of small tasks costs more than some of the tasks.
        if (!slot.done && startable()) mine = next++;
        else taskDone.wait(lock, [&] { return slot.done; });
      }
      if (mine) {
        run(*mine);
        continue;
      }
      // The slot is ours until `delivered` moves past it: no worker writes it before then.
      if (slot.failure) std::rethrow_exception(slot.failure);
      deliver(*slot.result);
      bool waiting;
      {
        std::lock_guard lock(mutex);
        slot.result.reset();
        slot.done = false;
        ++delivered;
        waiting = idle > 0;
      }
      // The next task may start in the slot just freed.
      if (waiting) slotFree.notify_one();
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

}  // namespace tavori
