#include "updater/main_thread.h"

#include <unistd.h>
#include <uv.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace tamsel {
namespace {

// Shared by every thread. `wakeup` is created, closed and freed on the main thread only (libuv's
// handle functions are not thread-safe); uv_async_send is the one call other threads make on it,
// always under `mutex`, so it never reaches a handle that the main thread has closed.
//
// A namespace-scope object: it is built when the library loads, before anything that uses the
// library, and so destroyed after it at process exit.
struct MainThreadQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  uv_async_t* wakeup = nullptr;
} queue;

void freeHandle(uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); }

// Main thread: the loop saw the wake-up. Runs the tasks that were queued when this turn began;
// any that they post go to the next turn. Stops early if a task closed the queue.
void runPosted(uv_async_t* handle) {
  std::size_t count = 0;
  {
    std::lock_guard lock(queue.mutex);
    count = queue.tasks.size();
  }
  for (; count > 0; --count) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.wakeup != handle || queue.tasks.empty()) return;
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    // An exception must not unwind through libuv's C frames into the host: it would end the
    // process. The task's work is lost, as it would be had it failed by returning.
    try {
      task();
    } catch (...) {
    }
  }
}

// Main thread, `queue.mutex` held. Leaves `wakeup` null when libuv refuses the handle; the next
// post from the main thread tries again.
void openWakeup() {
  auto* handle = new uv_async_t;
  if (uv_async_init(uv_default_loop(), handle, runPosted) != 0) {
    delete handle;
    return;
  }
  // Pending updates must never keep the host running: the host decides when to quit.
  uv_unref(reinterpret_cast<uv_handle_t*>(handle));
  queue.wakeup = handle;
}

}  // namespace

void postToMainThread(std::function<void()> task) {
  if (!task) return;
  const bool onMainThread = isMainThread();
  std::lock_guard lock(queue.mutex);
  queue.tasks.push_back(std::move(task));
  if (queue.wakeup == nullptr && onMainThread) openWakeup();
  if (queue.wakeup != nullptr) uv_async_send(queue.wakeup);
}

void openMainThread() {
  if (!isMainThread()) return;
  std::lock_guard lock(queue.mutex);
  if (queue.wakeup == nullptr) openWakeup();
  // Tasks may have been posted from other threads while no wake-up existed.
  if (queue.wakeup != nullptr && !queue.tasks.empty()) uv_async_send(queue.wakeup);
}

void closeMainThread() {
  if (!isMainThread()) return;
  std::deque<std::function<void()>> dropped;
  uv_async_t* handle = nullptr;
  {
    std::lock_guard lock(queue.mutex);
    dropped.swap(queue.tasks);
    handle = std::exchange(queue.wakeup, nullptr);
  }
  // The handle's memory stays valid until libuv has finished closing it on a later turn.
  if (handle != nullptr) uv_close(reinterpret_cast<uv_handle_t*>(handle), freeHandle);
  // `dropped` is destroyed here, outside the lock: a task's captures may post again.
}

namespace {
int liveLeases = 0;
}  // namespace

MainThreadLease::MainThreadLease() {
  if (liveLeases++ == 0) openMainThread();
}

MainThreadLease::~MainThreadLease() {
  if (--liveLeases == 0) closeMainThread();
}

}  // namespace tamsel
