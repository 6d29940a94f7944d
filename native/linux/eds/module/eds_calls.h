// How the desktop-store module reaches Evolution Data Server: a main context of its own, the
// source registry, one client per source, and every asynchronous call waited for on that context
// under a deadline of its own.
//
// GNOME's own clients connect each source asynchronously with a cancellable, so that an account
// that is offline shows as empty and never holds up the rest; a one-shot helper must answer, so
// every call here runs asynchronously on the module's own main context and is cancelled at a
// deadline of its own.
#pragma once

#include <libebook/libebook.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "native/linux/desktop/desktop_module.h"

namespace tavori::eds {

/// A local backend answers at once; one that must reach a server, or a registry that answers
/// slowly, gets this long per call before it counts as unreachable.
inline constexpr gint64 callBudgetUs = 1'000'000;
/// A window's events (or a book's cards) come from a backend that did answer, and a big
/// calendar takes EDS seconds to give (5,000 events with a thousand weekly series: about four
/// on a busy machine): long enough for that, short of a hang.
inline constexpr gint64 readBudgetUs = 20'000'000;
/// Local sources must not wait for a "connected" state they may never report: this value tells
/// EDS not to wait at all.
inline constexpr guint32 doNotWaitForConnected = static_cast<guint32>(-1);

/// The helper writes nothing to standard error: GLib's and EDS's messages are dropped, from the
/// first call on.
void silenceLogging();

/// One asynchronous call waited for on the module's context. The record outlives an abandoned
/// wait: the callback of a cancelled call still arrives later and frees it.
struct Pending {
  GAsyncResult* result = nullptr;
  bool done = false;
  bool abandoned = false;
};

/// The callback of every call: records its result in the Pending it was given.
void onReady(GObject*, GAsyncResult* result, gpointer data);
/// A timer's callback: sets the flag it was given.
gboolean wakeUp(gpointer data);

/// Starts a call with `start` (a cancellable, onReady and its Pending), runs `context` until it
/// is done or `budgetUs` have passed, cancels it then, and gives `finish` its result (null when
/// it did not come in time).
template <typename Start, typename Finish>
auto await(GMainContext* context, gint64 budgetUs, Start start, Finish finish) {
  GCancellable* cancellable = g_cancellable_new();
  auto* pending = new Pending;
  start(cancellable, onReady, pending);
  bool timedOut = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(budgetUs / 1000));
  g_source_set_callback(timer, wakeUp, &timedOut, nullptr);
  g_source_attach(timer, context);
  while (!pending->done && !timedOut) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  GAsyncResult* result = pending->result;
  if (!pending->done) {
    g_cancellable_cancel(cancellable);
    pending->abandoned = true;
  } else {
    delete pending;
  }
  g_object_unref(cancellable);
  auto value = finish(result);
  if (result) g_object_unref(result);
  return value;
}

/// How a call failed: a TAVORI_STORE_* code, and EDS's own text when it gave one ("" otherwise:
/// the helper words it).
struct Failure {
  int code = TAVORI_STORE_FAILED;
  std::string text;
};

/// The failure `error` reports (freed here); a timeout when the call got no `result`.
Failure failure(GAsyncResult* result, GError* error);

/// Enabled sources with `extension`, sorted by their account's title, then their own title
/// and uid, so that the order does not depend on the order in which the registry learnt them.
std::vector<ESource*> enabledSources(ESourceRegistry* registry, const char* extension);
void freeSources(std::vector<ESource*>& sources);
/// The backend `source` names under `extension`, or "".
std::string backendName(ESource* source, const char* extension);

}  // namespace tavori::eds

struct TavoriDesktopStore {
  GMainContext* context = nullptr;
  ESourceRegistry* registry = nullptr;
  std::map<std::string, EClient*> clients;
  std::mutex mutex;

  /// Runs the module's calls on its own context, whichever thread the helper calls from.
  struct Scope {
    explicit Scope(TavoriDesktopStore& eds) : lock(eds.mutex), context(eds.context) {
      g_main_context_push_thread_default(context);
    }
    ~Scope() { g_main_context_pop_thread_default(context); }
    std::lock_guard<std::mutex> lock;
    GMainContext* context;
  };

  ESource* source(const char* uid, const char* extension) {
    ESource* found = e_source_registry_ref_source(registry, uid);
    if (found && (!e_source_has_extension(found, extension) ||
                  !e_source_registry_check_enabled(registry, found))) {
      g_object_unref(found);
      return nullptr;
    }
    return found;
  }

  /// Connects every source of `sources` that has no client yet, all at once, so that however
  /// many accounts are offline they cost one budget together, not one each. A source that
  /// cannot be reached in time gets no client (null) for the rest of the run.
  void connect(const std::vector<ESource*>& sources, bool book);

  /// The connected client of `source`, or null when it cannot be reached in time.
  EClient* client(ESource* source, bool book) {
    connect({source}, book);
    return clients[e_source_get_uid(source)];
  }

  ECalClient* calendar(const char* uid) {
    ESource* found = source(uid, E_SOURCE_EXTENSION_CALENDAR);
    if (!found) return nullptr;
    EClient* connected = client(found, false);
    g_object_unref(found);
    return connected ? E_CAL_CLIENT(connected) : nullptr;
  }
};
