// Whether the caller runs on the process's main thread: the one that entered main(), on which
// the helper's run loop and the host's event loop both run.
#pragma once

namespace tavori {

bool isMainThread();

}  // namespace tavori
