// Hands work from any thread to the host's main thread.
//
// The host's main thread is the one that runs libuv's default loop: in a Node or Electron process,
// the JavaScript thread. The framework does its network and disk work on threads of its own and
// calls its delegate only through here, so the delegate always runs on the main thread and never
// inside a call the host made into the framework.
#pragma once

#include <functional>

#include "common/main_thread.h"

namespace tamsel {

/// Runs `task` on the main thread on a later turn of the host's event loop; tasks run in the order
/// they were posted, and a task posted by a running task waits for the next turn. Safe to call
/// from any thread. The loop wake-up is set up by `openMainThread` or by the first call made on the
/// main thread; tasks posted from other threads before then wait for it. The wake-up never keeps
/// the loop alive: tasks still queued when the host stops its loop are dropped unrun by
/// `closeMainThread` or at process exit.
void postToMainThread(std::function<void()> task);

/// Sets the wake-up up unless it is; main thread only (elsewhere it does nothing). The framework
/// calls it when it creates a controller, so that what its own threads post arrives even before
/// the main thread posts anything.
void openMainThread();

/// Drops every task not yet run (destroying it on the calling thread) and closes the wake-up.
/// Main thread only (elsewhere it does nothing). The framework calls it when its last controller
/// goes away, so no handle or task outlives the framework's use of the loop; a later post or
/// `openMainThread` sets the wake-up up again.
void closeMainThread();

/// Keeps the wake-up set up while any lease lives: the first lease of the process opens it, and
/// when the last one goes the framework lets go of the host's loop as it found it
/// (closeMainThread). Each controller holds one. Main thread only, so the count needs no lock.
class MainThreadLease {
 public:
  MainThreadLease();
  ~MainThreadLease();
  MainThreadLease(const MainThreadLease&) = delete;
  MainThreadLease& operator=(const MainThreadLease&) = delete;
};

using tavori::isMainThread;

}  // namespace tamsel
