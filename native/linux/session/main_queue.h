// The application of the Linux helper: a task queue that the main thread serves for the rest of
// the process's life, like the platform's main run loop.
#pragma once

#include <functional>

#include "common/task_queue.h"
#include "native/core/ports.h"

namespace tavori::linux_platform {

class MainQueue : public Application {
 public:
  /// There is no Dock or menu bar to leave on Linux.
  void becomeAccessory() override {}
  void post(std::function<void()> task) override;
  /// Serves the queue on the calling thread, which must be the main thread. Never returns: the
  /// process ends when a task writes the reply.
  [[noreturn]] void run() override;
  /// Windows of a process without a desktop session cannot be raised.
  void activate() override {}

 private:
  TaskQueue tasks_;
};

}  // namespace tavori::linux_platform
