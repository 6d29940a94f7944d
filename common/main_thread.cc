#include "common/main_thread.h"

#if defined(__APPLE__)
#include <pthread.h>
#else
#include <unistd.h>
#endif

namespace tavori {

#if defined(__APPLE__)
bool isMainThread() { return pthread_main_np() != 0; }
#else
// The main thread's id is the process id; no other thread's is.
bool isMainThread() { return gettid() == getpid(); }
#endif

}  // namespace tavori
