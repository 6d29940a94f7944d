#include "native/linux/session/main_queue.h"

namespace tavori::linux_platform {

void MainQueue::post(std::function<void()> task) { tasks_.post(std::move(task)); }

// Nothing closes the queue: the process ends from inside a task.
void MainQueue::run() {
  for (;;) (*tasks_.next())();
}

}  // namespace tavori::linux_platform
