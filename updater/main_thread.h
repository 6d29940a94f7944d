// Runs framework work on the host's main thread.
#pragma once

#include <functional>

namespace tamsel {

/// Runs `task` on the host's main thread on a later turn of its event loop. Callable from any
/// thread.
void postToMainThread(std::function<void()> task);

}  // namespace tamsel
