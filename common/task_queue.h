// A queue of tasks that one thread serves, waiting while it is empty: the helper's main queue and
// the update framework's worker both run on one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tavori {

class TaskQueue {
 public:
  using Task = std::function<void()>;

  /// Queues `task` behind the others. Safe from any thread; dropped once the queue is closed.
  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  /// The next task, waiting for one; none once the queue is closed.
  std::optional<Task> next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
    if (closed_) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }

  /// Drops the queued tasks and wakes the thread waiting in next(), which then gets none.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      tasks_.clear();
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

}  // namespace tavori
