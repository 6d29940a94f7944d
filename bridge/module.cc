// TamselBridge: the Node-API module the host loads into its main process. It defines `start`,
// `check` and `install`, drives the update framework's controller, and delivers the delegate's
// events to JavaScript through one thread-safe function.
//
// Threads: every function here runs on the process's main thread, which is also the JavaScript
// thread. `start`, `check` and `install` refuse any other thread; `deliver` runs on the thread of
// the environment that created the thread-safe function; `cleanup` runs on the thread of each
// environment that loaded the module as that environment is torn down.
#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "bridge/delegate.h"
#include "bridge/event.h"
#include "bridge/state.h"
#include "common/main_thread.h"
#include "tamsel/tamsel.h"

namespace tavori::bridge {
namespace {

constexpr std::size_t maxFeedBytes = 4096;

/// The process's one bridge state.
BridgeState state;

// Throws a plain Error carrying only `message`; the exported function returns the result.
napi_value fail(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  return nullptr;
}

bool mainThread(napi_env env) {
  if (isMainThread()) return true;
  fail(env, "Tamsel must run on the Electron main thread.");
  return false;
}

// The thread-safe function's call-js callback: once per queued record, in queue order. With a
// null `env` Node-API is tearing the function down; the record is freed without calling anyone.
// Statuses are not checked here on purpose: the callback is the only way to tell JavaScript
// anything, so an event that cannot be built or delivered is dropped, and an exception thrown
// by `onEvent` stays pending for Node to report as uncaught, as for any other callback.
void deliver(napi_env env, napi_value onEvent, void*, void* data) {
  const std::unique_ptr<Event> event(static_cast<Event*>(data));
  if (env == nullptr || onEvent == nullptr || event == nullptr) return;
  napi_value arguments[4];
  napi_create_string_utf8(env, event->kind.data(), event->kind.size(), &arguments[0]);
  napi_create_string_utf8(env, event->detail.data(), event->detail.size(), &arguments[1]);
  napi_create_string_utf8(env, event->domain.data(), event->domain.size(), &arguments[2]);
  napi_create_int64(env, event->code, &arguments[3]);
  napi_value receiver;
  napi_get_undefined(env, &receiver);
  napi_call_function(env, receiver, onEvent, std::size(arguments), arguments, nullptr);
}

// Environment clean-up hook. The state is the process's, and only the main thread can have
// created it; a Worker that loaded the module and is now exiting leaves it to its owner.
void cleanup(void*) {
  if (!isMainThread()) return;
  // The framework goes first, so nothing it still does can reach a half-released bridge.
  state.controller = nullptr;
  state.delegate = nullptr;
  state.installNow = nullptr;
  // Abort: records still queued are freed by `deliver` without calling JavaScript.
  if (state.events != nullptr) {
    napi_release_threadsafe_function(std::exchange(state.events, nullptr), napi_tsfn_abort);
  }
}

napi_value start(napi_env env, napi_callback_info info) {
  if (!mainThread(env)) return nullptr;
  if (state.controller) return fail(env, "Tamsel has already started.");

  std::size_t count = 2;
  napi_value arguments[2] = {nullptr, nullptr};
  napi_valuetype type;
  if (napi_get_cb_info(env, info, &count, arguments, nullptr, nullptr) != napi_ok || count != 2 ||
      napi_typeof(env, arguments[1], &type) != napi_ok || type != napi_function) {
    return fail(env, "Tamsel needs a feed and event callback.");
  }

  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, arguments[0], nullptr, 0, &length) != napi_ok ||
      length == 0 || length > maxFeedBytes) {
    return fail(env, "Invalid Tamsel feed.");
  }
  std::string buffer(length + 1, '\0');
  if (napi_get_value_string_utf8(env, arguments[0], buffer.data(), buffer.size(), nullptr) !=
      napi_ok) {
    return fail(env, "Invalid Tamsel feed.");
  }
  buffer.resize(length);
  state.feedURL = std::move(buffer);

  napi_value name;
  napi_threadsafe_function created = nullptr;
  if (napi_create_string_utf8(env, "Tavori! Tamsel", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_create_threadsafe_function(env, arguments[1], nullptr, name, 0, 1, nullptr, nullptr,
                                      nullptr, deliver, &created) != napi_ok) {
    return fail(env, "Could not create Tamsel event bridge.");
  }
  // A referenced function would keep the host running for as long as the bridge runs.
  if (napi_unref_threadsafe_function(env, created) != napi_ok) {
    napi_release_threadsafe_function(created, napi_tsfn_abort);
    return fail(env, "Could not create Tamsel event bridge.");
  }
  state.events = created;

  state.delegate = std::make_shared<TavoriTamselDelegate>(state);
  state.controller = tamsel::makeStandardUpdaterController(false, state.delegate, nullptr);
  tamsel::Error error;  // why the updater refused; not passed on
  if (!state.controller || !state.controller->updater().startUpdater(&error)) {
    state.controller = nullptr;
    state.delegate = nullptr;
    napi_release_threadsafe_function(std::exchange(state.events, nullptr), napi_tsfn_abort);
    return fail(env, "Tamsel configuration is invalid.");
  }
  tamsel::Updater& updater = state.controller->updater();
  if (updater.automaticallyChecksForUpdates()) updater.checkForUpdatesInBackground();
  return nullptr;
}

napi_value check(napi_env env, napi_callback_info) {
  if (!mainThread(env)) return nullptr;
  if (!state.controller) return fail(env, "Tamsel is not running.");
  state.controller->checkForUpdates(nullptr);
  return nullptr;
}

napi_value install(napi_env env, napi_callback_info) {
  if (!mainThread(env)) return nullptr;
  if (!state.controller) return fail(env, "Tamsel is not running.");
  if (state.installNow) {
    const auto handler = state.installNow;  // the framework may drop the stored one while it runs
    (*handler)();
  } else {
    state.controller->checkForUpdates(nullptr);
  }
  return nullptr;
}

napi_value init(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {"start", nullptr, start, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"check", nullptr, check, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"install", nullptr, install, nullptr, nullptr, nullptr, napi_default, nullptr},
  };
  // A module whose functions or clean-up could not be set up must not load: returning null
  // makes Node fail the require with its own error.
  if (napi_define_properties(env, exports, std::size(functions), functions) != napi_ok)
    return nullptr;
  // Node aborts the process when the same hook is registered twice in one environment, as a
  // second load of the module there (a cleared require cache, process.dlopen) would do. Removing
  // a hook that is not registered is not an error, so its status says nothing.
  napi_remove_env_cleanup_hook(env, cleanup, nullptr);
  if (napi_add_env_cleanup_hook(env, cleanup, nullptr) != napi_ok) return nullptr;
  return exports;
}

}  // namespace
}  // namespace tavori::bridge

extern "C" {

__attribute__((visibility("default"))) std::int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

__attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                          napi_value exports) {
  return tavori::bridge::init(env, exports);
}
}
