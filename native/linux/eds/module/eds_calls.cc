/*
 * Runs EDS's asynchronous calls as blocking steps on the store's own main context. A call is
 * handed onReady and a heap-allocated Pending, the caller iterates the context until the result or
 * a timer's flag turns up, and a call that came too late leaves its Pending for onReady to free.
 * The connect method does this for many sources at once and fills the store's client map, which
 * later calls read. It needs the caller to hold a Scope, since GIO delivers callbacks to the
 * context that was the thread's default when the call began.
 */
#include "native/linux/eds/module/eds_calls.h"

#include <algorithm>
#include <tuple>

namespace tavori::eds {

namespace {

/// The helper writes nothing to standard error: GLib's and EDS's messages are dropped.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}
void dropText(const gchar*) {}
void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

// GLib has separate outlets for structured logs, old-style logs, g_printerr and g_print, so each
// is replaced. The once flag matters because g_log_set_writer_func may be called only once per
// process, while a store can be opened again.
void silenceLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(dropLog, nullptr, nullptr);
    g_log_set_default_handler(dropMessage, nullptr);
    g_set_printerr_handler(dropText);
    g_set_print_handler(dropText);
  });
}

void onReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (pending->abandoned) {
    delete pending;
    return;
  }
  // GIO drops its own reference once the callback returns, so the waiter needs one of its own to
  // finish the call later.
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->done = true;
}

// The flag lives on the waiter's stack. Waiters destroy the timer before they return, so it cannot
// fire into a dead frame.
gboolean wakeUp(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Takes ownership of the error, so callers must not touch it afterwards. A null result alone
// decides between timed out and failed.
Failure failure(GAsyncResult* result, GError* error) {
  Failure failed{result ? TAVORI_STORE_FAILED : TAVORI_STORE_TIMED_OUT, {}};
  if (error && error->message) failed.text = error->message;
  if (error) g_error_free(error);
  return failed;
}

std::vector<ESource*> enabledSources(ESourceRegistry* registry, const char* extension) {
  GList* list = e_source_registry_list_enabled(registry, extension);
  std::vector<ESource*> sources;
  for (GList* item = list; item; item = item->next) sources.push_back(E_SOURCE(item->data));
  // Frees just the list's links: the reference held on each source passes to the vector, and
  // freeSources drops it.
  g_list_free(list);
  // A source without a known parent gets an empty account title and so sorts ahead of the named
  // accounts.
  auto key = [registry](ESource* source) {
    std::string account;
    if (const char* parent = e_source_get_parent(source)) {
      if (ESource* parentSource = e_source_registry_ref_source(registry, parent)) {
        account = e_source_get_display_name(parentSource);
        g_object_unref(parentSource);
      }
    }
    return std::make_tuple(account, std::string(e_source_get_display_name(source)),
                           std::string(e_source_get_uid(source)));
  };
  std::vector<std::tuple<std::string, std::string, std::string>> keys;
  std::vector<std::size_t> order(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    keys.push_back(key(sources[i]));
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
  std::vector<ESource*> sorted;
  for (std::size_t i : order) sorted.push_back(sources[i]);
  return sorted;
}

void freeSources(std::vector<ESource*>& sources) {
  for (ESource* source : sources) g_object_unref(source);
}

std::string backendName(ESource* source, const char* extension) {
  // The check comes first because e_source_get_extension would add a missing extension to the
  // source.
  if (!e_source_has_extension(source, extension)) return "";
  const char* name = e_source_backend_get_backend_name(
      E_SOURCE_BACKEND(e_source_get_extension(source, extension)));
  return name ? name : "";
}

}  // namespace tavori::eds

using namespace tavori::eds;

void TavoriDesktopStore::connect(const std::vector<ESource*>& sources, bool book) {
  std::vector<std::pair<std::string, Pending*>> started;
  // One cancellable each: a client keeps the one it was connected with, so cancelling the
  // calls that did not make it must leave the others' alone.
  std::vector<GCancellable*> cancellables;
  for (ESource* source : sources) {
    std::string uid = e_source_get_uid(source);
    if (clients.count(uid)) continue;
    // The null entry marks the source as tried: a repeat in the list or a later call skips it
    // instead of spending another budget.
    clients[uid] = nullptr;
    auto* pending = new Pending;
    started.emplace_back(uid, pending);
    GCancellable* cancellable = g_cancellable_new();
    cancellables.push_back(cancellable);
    if (book) e_book_client_connect(source, doNotWaitForConnected, cancellable, onReady, pending);
    else
      e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, doNotWaitForConnected,
                           cancellable, onReady, pending);
  }
  bool timedOut = false;
  // One timer covers the whole batch: 1,000,000 µs becomes 1000 ms, whether one source is slow or
  // ten are.
  GSource* timer = g_timeout_source_new(static_cast<guint>(callBudgetUs / 1000));
  g_source_set_callback(timer, wakeUp, &timedOut, nullptr);
  g_source_attach(timer, context);
  auto allDone = [&] {
    for (auto& [uid, pending] : started)
      if (!pending->done) return false;
    return true;
  };
  while (!timedOut && !allDone()) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  for (std::size_t i = 0; i < started.size(); ++i) {
    auto& [uid, pending] = started[i];
    GCancellable* cancellable = cancellables[i];
    if (!pending->done) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
      // From here the record belongs to onReady, which deletes it when the cancelled call reports
      // back; the map keeps its null.
      pending->abandoned = true;
      continue;
    }
    g_object_unref(cancellable);
    GError* error = nullptr;
    // A refused connection also stores null, so callers see it just like one that timed out.
    clients[uid] = book ? e_book_client_connect_finish(pending->result, &error)
                        : e_cal_client_connect_finish(pending->result, &error);
    if (error) g_error_free(error);
    g_object_unref(pending->result);
    delete pending;
  }
}
