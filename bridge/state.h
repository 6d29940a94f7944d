// The bridge's process-wide state: one set per process (module.cc holds it), null when the module
// loads.
//
// Read and written on the main thread only: the exported functions refuse every other thread,
// and the framework calls the delegate there. So no lock guards it. It belongs to the process,
// not to a Node-API environment; only the main thread's environment clears it.
#pragma once

#include <node_api.h>

#include <functional>
#include <memory>
#include <string>

#include "tamsel/tamsel.h"

namespace tavori::bridge {

class TavoriTamselDelegate;

/// Everything the bridge keeps between calls. `controller`, `delegate` and `events` are all set
/// or all null whenever no exported function is running; members are released in reverse order,
/// so the framework's controller goes last at process exit, after everything that reaches it.
struct BridgeState {
  /// The framework's updater controller; non-null exactly while the bridge runs.
  std::unique_ptr<tamsel::StandardUpdaterController> controller;
  /// The one delegate the controller reports to.
  std::shared_ptr<TavoriTamselDelegate> delegate;
  /// Carries events to the JavaScript callback; unreferenced, so it never keeps the host alive.
  napi_threadsafe_function events = nullptr;
  /// The feed last accepted by `start`. Clean-up leaves it; the next accepted `start` replaces it.
  std::string feedURL;
  /// The framework's immediate-installation handler, held from "ready" until that update cycle
  /// ends. Shared so that a run of it outlives the framework dropping it from inside the run.
  std::shared_ptr<const std::function<void()>> installNow;
};

}  // namespace tavori::bridge
