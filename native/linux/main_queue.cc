/*
 * Tasks posted under a mutex are run one at a time, in posting order, by the thread inside run().
 */
#include "native/linux/main_queue.h"

namespace tavori::linux_platform {

void MainQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void MainQueue::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Called with the mutex released, so a task can itself post() without deadlocking.
    task();
  }
}

}  // namespace tavori::linux_platform
