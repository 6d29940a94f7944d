// The desktop-store module: Evolution Data Server reached with libecal, libebook and
// libedataserver, everything handed to the helper as text (see eds_module.h).
//
// GNOME's own clients connect each source asynchronously with a cancellable, so that an account
// that is offline shows as empty and never holds up the rest; a one-shot helper must answer, so
// every call here runs asynchronously on the module's own main context and is cancelled at a
// deadline of its own.
#include "native/linux/eds/eds_module.h"

#include <libebook/libebook.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

/// A local backend answers at once; one that must reach a server, or a registry that answers
/// slowly, gets this long per call before it counts as unreachable.
constexpr gint64 callBudgetUs = 1'000'000;
/// A window's events (or a book's cards) come from a backend that did answer, and a big
/// calendar takes EDS seconds to give (5,000 events with a thousand weekly series: about four
/// on a busy machine): long enough for that, short of a hang.
constexpr gint64 readBudgetUs = 20'000'000;
/// Local sources must not wait for a "connected" state they may never report: this value tells
/// EDS not to wait at all.
constexpr guint32 doNotWaitForConnected = static_cast<guint32>(-1);

/// The helper writes nothing to standard error: GLib's and EDS's messages are dropped.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}
void dropText(const gchar*) {}
void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void silenceLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(dropLog, nullptr, nullptr);
    g_log_set_default_handler(dropMessage, nullptr);
    g_set_printerr_handler(dropText);
    g_set_print_handler(dropText);
  });
}

/// One asynchronous call waited for on the module's context. The record outlives an abandoned
/// wait: the callback of a cancelled call still arrives later and frees it.
struct Pending {
  GAsyncResult* result = nullptr;
  bool done = false;
  bool abandoned = false;
};

void onReady(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (pending->abandoned) {
    delete pending;
    return;
  }
  pending->result = G_ASYNC_RESULT(g_object_ref(result));
  pending->done = true;
}

gboolean wakeUp(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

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

std::string errorText(GError* error, const char* otherwise) {
  std::string text = error && error->message && *error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

const char* timedOut = "The desktop's calendar store did not answer in time.";

}  // namespace

struct TavoriEds {
  GMainContext* context = nullptr;
  ESourceRegistry* registry = nullptr;
  std::map<std::string, EClient*> clients;
  std::mutex mutex;

  /// Runs the module's calls on its own context, whichever thread the helper calls from.
  struct Scope {
    explicit Scope(TavoriEds& eds) : lock(eds.mutex), context(eds.context) {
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
  void connect(const std::vector<ESource*>& sources, bool book) {
    std::vector<std::pair<std::string, Pending*>> started;
    // One cancellable each: a client keeps the one it was connected with, so cancelling the
    // calls that did not make it must leave the others' alone.
    std::vector<GCancellable*> cancellables;
    for (ESource* source : sources) {
      std::string uid = e_source_get_uid(source);
      if (clients.count(uid)) continue;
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
        pending->abandoned = true;
        continue;
      }
      g_object_unref(cancellable);
      GError* error = nullptr;
      clients[uid] = book ? e_book_client_connect_finish(pending->result, &error)
                          : e_cal_client_connect_finish(pending->result, &error);
      if (error) g_error_free(error);
      g_object_unref(pending->result);
      delete pending;
    }
  }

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

namespace {

/// Enabled sources with `extension`, sorted by their account's title, then their own title
/// and uid, so that the order does not depend on the order in which the registry learnt them.
std::vector<ESource*> enabledSources(ESourceRegistry* registry, const char* extension) {
  GList* list = e_source_registry_list_enabled(registry, extension);
  std::vector<ESource*> sources;
  for (GList* item = list; item; item = item->next) sources.push_back(E_SOURCE(item->data));
  g_list_free(list);
  auto key = [registry](ESource* source) {
    std::string account;
    if (const char* parent = e_source_get_parent(source)) {
      if (ESource* holder = e_source_registry_ref_source(registry, parent)) {
        account = e_source_get_display_name(holder);
        g_object_unref(holder);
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
  if (!e_source_has_extension(source, extension)) return "";
  const char* name = e_source_backend_get_backend_name(
      E_SOURCE_BACKEND(e_source_get_extension(source, extension)));
  return name ? name : "";
}

TavoriEds* open(unsigned timeoutMs) {
  silenceLogging();
  auto* eds = new TavoriEds;
  eds->context = g_main_context_new();
  {
    TavoriEds::Scope scope(*eds);
    eds->registry = await(
        eds->context, static_cast<gint64>(timeoutMs) * 1000,
        [](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_source_registry_new(cancellable, callback, data);
        },
        [](GAsyncResult* result) -> ESourceRegistry* {
          if (!result) return nullptr;
          GError* error = nullptr;
          ESourceRegistry* registry = e_source_registry_new_finish(result, &error);
          if (error) g_error_free(error);
          return registry;
        });
  }
  if (!eds->registry) {
    // The context may still have the abandoned call's callback to run: keep it alive.
    delete eds;
    return nullptr;
  }
  return eds;
}

void close(TavoriEds* eds) {
  if (!eds) return;
  {
    TavoriEds::Scope scope(*eds);
    for (auto& [uid, client] : eds->clients)
      if (client) g_object_unref(client);
    g_object_unref(eds->registry);
  }
  delete eds;
}

void calendars(TavoriEds* eds, TavoriEdsCalendarVisit visit, void* context) {
  TavoriEds::Scope scope(*eds);
  std::vector<ESource*> sources = enabledSources(eds->registry, E_SOURCE_EXTENSION_CALENDAR);
  ESource* defaultSource = e_source_registry_ref_default_calendar(eds->registry);
  eds->connect(sources, false);
  for (ESource* source : sources) {
    std::string uid = e_source_get_uid(source), title = e_source_get_display_name(source);
    std::string accountUid = uid, accountTitle = title, accountKind;
    if (const char* parent = e_source_get_parent(source); parent && *parent) {
      if (ESource* holder = e_source_registry_ref_source(eds->registry, parent)) {
        accountUid = parent;
        accountTitle = e_source_get_display_name(holder);
        accountKind = backendName(holder, E_SOURCE_EXTENSION_COLLECTION);
        if (accountKind.empty()) accountKind = parent;
        g_object_unref(holder);
      }
    }
    std::string backend = backendName(source, E_SOURCE_EXTENSION_CALENDAR);
    EClient* client = eds->client(source, false);
    TavoriEdsCalendar calendar{uid.c_str(),
                               title.c_str(),
                               accountUid.c_str(),
                               accountTitle.c_str(),
                               backend.c_str(),
                               accountKind.c_str(),
                               !client || e_client_is_readonly(client),
                               defaultSource && e_source_equal(source, defaultSource)};
    visit(context, &calendar);
  }
  if (defaultSource) g_object_unref(defaultSource);
  freeSources(sources);
}

void cards(TavoriEds* eds, TavoriEdsTextVisit visit, void* context) {
  TavoriEds::Scope scope(*eds);
  std::vector<ESource*> sources = enabledSources(eds->registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  eds->connect(sources, true);
  for (ESource* source : sources) {
    EClient* client = eds->client(source, true);
    if (!client) continue;
    GSList* contacts = await(
        eds->context, readBudgetUs,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_book_client_get_contacts(E_BOOK_CLIENT(client), "", cancellable, callback, data);
        },
        [&](GAsyncResult* result) -> GSList* {
          GSList* found = nullptr;
          GError* error = nullptr;
          if (result)
            e_book_client_get_contacts_finish(E_BOOK_CLIENT(client), result, &found, &error);
          if (error) g_error_free(error);
          return found;
        });
    for (GSList* item = contacts; item; item = item->next) {
      gchar* text = e_vcard_to_string(E_VCARD(item->data), EVC_FORMAT_VCARD_30);
      if (text) visit(context, text, strlen(text));
      g_free(text);
    }
    g_slist_free_full(contacts, g_object_unref);
  }
  freeSources(sources);
}

/// libical's built-in zones, which GNOME Calendar and Evolution give their events, are named
/// with a prefix of libical's own. By their IANA name the reader takes them from the system's
/// database, without parsing the century of clock changes in their VTIMEZONE, and reads them
/// right even when EDS could not give the VTIMEZONE in time.
std::string plainZoneName(std::string_view tzid) {
  constexpr std::string_view prefix = "/freeassociation.sourceforge.net/";
  if (!tzid.starts_with(prefix)) return std::string(tzid);
  tzid.remove_prefix(prefix.size());
  if (tzid.starts_with("Tzfile/")) tzid.remove_prefix(7);
  return std::string(tzid);
}

/// The zones an event's times refer to, by the name EDS knows them by and the name the event
/// is given instead (see plainZoneName).
void collectZones(ICalComponent* component, std::map<std::string, std::string>& zones) {
  for (ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY);
       property; property = i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY)) {
    if (ICalParameter* parameter =
            i_cal_property_get_first_parameter(property, I_CAL_TZID_PARAMETER)) {
      if (const char* tzid = i_cal_parameter_get_tzid(parameter)) {
        std::string original = tzid, plain = plainZoneName(original);
        if (plain != original) i_cal_parameter_set_tzid(parameter, plain.c_str());
        zones.emplace(std::move(original), std::move(plain));
      }
      g_object_unref(parameter);
    }
    g_object_unref(property);
  }
}

std::string zoneText(TavoriEds* eds, ECalClient* client,
                     const std::map<std::string, std::string>& zones,
                     std::map<std::string, std::string>& cache) {
  std::string text;
  std::set<std::string> written;
  for (const auto& [name, plainName] : zones) {
    // Named anew: clang 14 lets no lambda refer to a structured binding.
    const std::string& tzid = name;
    const std::string& plain = plainName;
    if (!written.insert(plain).second) continue;
    auto known = cache.find(tzid);
    if (known == cache.end()) {
      std::string found = await(
          eds->context, callBudgetUs,
          [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            e_cal_client_get_timezone(client, tzid.c_str(), cancellable, callback, data);
          },
          [&](GAsyncResult* result) -> std::string {
            ICalTimezone* zone = nullptr;
            GError* error = nullptr;
            if (result) e_cal_client_get_timezone_finish(client, result, &zone, &error);
            if (error) g_error_free(error);
            if (!zone) return "";
            std::string vtimezone;
            if (ICalComponent* component = i_cal_timezone_get_component(zone)) {
              ICalComponent* copy = i_cal_component_clone(component);
              // Built-in zones carry libical's own prefix; the events name the zone plainly.
              if (ICalProperty* id =
                      i_cal_component_get_first_property(copy, I_CAL_TZID_PROPERTY)) {
                i_cal_property_set_tzid(id, plain.c_str());
                g_object_unref(id);
              }
              gchar* string = i_cal_component_as_ical_string(copy);
              if (string) vtimezone = string;
              g_free(string);
              g_object_unref(copy);
              g_object_unref(component);
            }
            g_object_unref(zone);
            return vtimezone;
          });
      known = cache.emplace(tzid, std::move(found)).first;
    }
    text += known->second;
  }
  return text;
}

std::string calendarText(const std::string& zones, const std::vector<ICalComponent*>& events) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Evolution Data Server//EN\r\n";
  text += zones;
  for (ICalComponent* event : events) {
    gchar* string = i_cal_component_as_ical_string(event);
    if (string) text += string;
    g_free(string);
  }
  text += "END:VCALENDAR\r\n";
  return text;
}

std::string isoTime(int64_t seconds) {
  GDateTime* time = g_date_time_new_from_unix_utc(seconds);
  if (!time) return seconds < 0 ? "00010101T000000Z" : "99991231T235959Z";
  gchar* text = g_date_time_format(time, "%Y%m%dT%H%M%SZ");
  std::string result = text;
  g_free(text);
  g_date_time_unref(time);
  return result;
}

/// The components of `uid` grouped by event, in the order of their UIDs.
std::map<std::string, std::vector<ICalComponent*>> byEvent(GSList* components) {
  std::map<std::string, std::vector<ICalComponent*>> events;
  for (GSList* item = components; item; item = item->next) {
    ICalComponent* component = I_CAL_COMPONENT(item->data);
    if (i_cal_component_isa(component) != I_CAL_VEVENT_COMPONENT) continue;
    const char* uid = i_cal_component_get_uid(component);
    events[uid ? uid : ""].push_back(component);
  }
  return events;
}

int events(TavoriEds* eds, const char* uid, int64_t start, int64_t end, TavoriEdsEventVisit visit,
           void* context) {
  TavoriEds::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  if (!client) return 0;
  // EDS reads floating times in its client's zone and Windows zone names not at all: two days
  // on either side cover any reading of them, and our own reader decides.
  constexpr int64_t margin = 2 * 86400;
  std::string query = "(occur-in-time-range? (make-time \"" + isoTime(start - margin) +
                      "\") (make-time \"" + isoTime(end + margin) + "\"))";
  bool ok = false;
  GSList* components = await(
      eds->context, readBudgetUs,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        e_cal_client_get_object_list(client, query.c_str(), cancellable, callback, data);
      },
      [&](GAsyncResult* result) -> GSList* {
        GSList* found = nullptr;
        GError* error = nullptr;
        if (result) ok = e_cal_client_get_object_list_finish(client, result, &found, &error);
        if (error) g_error_free(error);
        return found;
      });
  if (!ok) return 0;
  std::map<std::string, std::string> zoneCache;
  for (auto& [eventUid, parts] : byEvent(components)) {
    std::map<std::string, std::string> zones;
    for (ICalComponent* part : parts) collectZones(part, zones);
    std::string text = calendarText(zoneText(eds, client, zones, zoneCache), parts);
    visit(context, eventUid.c_str(), text.data(), text.size());
  }
  g_slist_free_full(components, g_object_unref);
  return 1;
}

int event(TavoriEds* eds, const char* uid, const char* eventUid, TavoriEdsTextVisit visit,
          void* context) {
  TavoriEds::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  if (!client) {
    visit(context, timedOut, strlen(timedOut));
    return -1;
  }
  int found = -1;
  std::string error;
  GSList* components = await(
      eds->context, callBudgetUs,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        e_cal_client_get_objects_for_uid(client, eventUid, cancellable, callback, data);
      },
      [&](GAsyncResult* result) -> GSList* {
        GSList* list = nullptr;
        if (!result) {
          error = timedOut;
          return nullptr;
        }
        GError* failure = nullptr;
        if (e_cal_client_get_objects_for_uid_finish(client, result, &list, &failure)) {
          found = 1;
        } else if (g_error_matches(failure, E_CAL_CLIENT_ERROR,
                                   E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
          found = 0;
          g_error_free(failure);
        } else {
          error = errorText(failure, "The event could not be read.");
        }
        return list;
      });
  if (found == 1) {
    std::vector<ICalComponent*> parts;
    std::map<std::string, std::string> zones;
    for (GSList* item = components; item; item = item->next) {
      ICalComponent* part = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
      if (i_cal_component_isa(part) != I_CAL_VEVENT_COMPONENT) continue;
      // The series first, as a file of ours holds it.
      if (e_cal_component_is_instance(E_CAL_COMPONENT(item->data))) parts.push_back(part);
      else parts.insert(parts.begin(), part);
      collectZones(part, zones);
    }
    std::map<std::string, std::string> cache;
    std::string text = calendarText(zoneText(eds, client, zones, cache), parts);
    if (parts.empty()) found = 0;
    else visit(context, text.data(), text.size());
  } else if (found < 0) {
    visit(context, error.data(), error.size());
  }
  g_slist_free_full(components, g_object_unref);
  return found;
}

int createCalendar(TavoriEds* eds, const char* accountUid, const char* title,
                   TavoriEdsTextVisit visit, void* context) {
  TavoriEds::Scope scope(*eds);
  ESource* account = e_source_registry_ref_source(eds->registry, accountUid);
  if (!account) {
    const char* gone = "The calendar's account no longer exists.";
    visit(context, gone, strlen(gone));
    return 0;
  }
  ESource* scratch = e_source_new(nullptr, nullptr, nullptr);
  e_source_set_display_name(scratch, title);
  auto* extension = E_SOURCE_BACKEND(e_source_get_extension(scratch, E_SOURCE_EXTENSION_CALENDAR));
  bool local = std::string(accountUid) == "local-stub";
  std::string error;
  bool created;
  if (local) {
    e_source_set_parent(scratch, accountUid);
    e_source_backend_set_backend_name(extension, "local");
    created = await(
        eds->context, callBudgetUs * 5,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_source_registry_commit_source(eds->registry, scratch, cancellable, callback, data);
        },
        [&](GAsyncResult* result) {
          GError* failure = nullptr;
          if (result && e_source_registry_commit_source_finish(eds->registry, result, &failure))
            return true;
          error = result ? errorText(failure, "The calendar could not be saved.") : timedOut;
          return false;
        });
  } else {
    // A server account makes the calendar on its server, and its collection then lists it.
    // Google, Nextcloud and plain CalDAV collections keep their calendars in EDS's CalDAV
    // backend; Exchange collections in their own.
    std::string collection = backendName(account, E_SOURCE_EXTENSION_COLLECTION);
    bool ownBackend = collection == "ews" || collection == "microsoft365";
    e_source_backend_set_backend_name(extension, ownBackend ? collection.c_str() : "caldav");
    created = await(
        eds->context, callBudgetUs * 10,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_source_remote_create(account, scratch, cancellable, callback, data);
        },
        [&](GAsyncResult* result) {
          GError* failure = nullptr;
          if (result && e_source_remote_create_finish(account, result, &failure)) return true;
          error = result ? errorText(failure, "The calendar could not be saved.") : timedOut;
          return false;
        });
  }
  if (created) {
    const char* uid = e_source_get_uid(scratch);
    visit(context, uid, strlen(uid));
  } else {
    visit(context, error.data(), error.size());
  }
  g_object_unref(scratch);
  g_object_unref(account);
  return created;
}

int saveEvent(TavoriEds* eds, const char* uid, const char* text, int create,
              TavoriEdsTextVisit visit, void* context) {
  TavoriEds::Scope scope(*eds);
  auto fail = [&](const std::string& error) {
    visit(context, error.data(), error.size());
    return 0;
  };
  ECalClient* client = eds->calendar(uid);
  if (!client) return fail(timedOut);
  ICalComponent* root = i_cal_component_new_from_string(text);
  if (!root) return fail("The event could not be saved.");
  std::vector<ICalComponent*> zones, events;
  for (ICalComponent* part = i_cal_component_get_first_component(root, I_CAL_ANY_COMPONENT); part;
       part = i_cal_component_get_next_component(root, I_CAL_ANY_COMPONENT)) {
    if (i_cal_component_isa(part) == I_CAL_VTIMEZONE_COMPONENT) zones.push_back(part);
    else if (i_cal_component_isa(part) == I_CAL_VEVENT_COMPONENT) events.push_back(part);
    else g_object_unref(part);
  }
  std::string error;
  auto step = [&](auto start, auto finish) {
    return error.empty() && await(eds->context, callBudgetUs * 5, start, [&](GAsyncResult* result) {
             GError* failure = nullptr;
             if (result && finish(result, &failure)) return true;
             error = result ? errorText(failure, "The event could not be saved.") : timedOut;
             return false;
           });
  };
  // The zones first, so that the backend can read the event's times when it stores it.
  for (ICalComponent* vtimezone : zones) {
    ICalTimezone* zone = i_cal_timezone_new();
    if (i_cal_timezone_set_component(zone, vtimezone))
      step(
          [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            e_cal_client_add_timezone(client, zone, cancellable, callback, data);
          },
          [&](GAsyncResult* result, GError** failure) {
            return e_cal_client_add_timezone_finish(client, result, failure);
          });
    g_object_unref(zone);
  }
  if (events.empty() && error.empty()) error = "The event could not be saved.";
  if (create) {
    GSList* list = nullptr;
    for (auto it = events.rbegin(); it != events.rend(); ++it) list = g_slist_prepend(list, *it);
    step(
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_cal_client_create_objects(client, list, E_CAL_OPERATION_FLAG_NONE, cancellable,
                                      callback, data);
        },
        [&](GAsyncResult* result, GError** failure) {
          GSList* uids = nullptr;
          bool done = e_cal_client_create_objects_finish(client, result, &uids, failure);
          g_slist_free_full(uids, g_free);
          return done;
        });
    g_slist_free(list);
  } else {
    for (ICalComponent* event : events)
      step(
          [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            ICalProperty* recurrenceId =
                i_cal_component_get_first_property(event, I_CAL_RECURRENCEID_PROPERTY);
            bool instance = recurrenceId != nullptr;
            if (recurrenceId) g_object_unref(recurrenceId);
            e_cal_client_modify_object(client, event,
                                       instance ? E_CAL_OBJ_MOD_THIS : E_CAL_OBJ_MOD_ALL,
                                       E_CAL_OPERATION_FLAG_NONE, cancellable, callback, data);
          },
          [&](GAsyncResult* result, GError** failure) {
            return e_cal_client_modify_object_finish(client, result, failure);
          });
  }
  for (ICalComponent* part : zones) g_object_unref(part);
  for (ICalComponent* part : events) g_object_unref(part);
  g_object_unref(root);
  return error.empty() ? 1 : fail(error);
}

int removeEvent(TavoriEds* eds, const char* uid, const char* eventUid, TavoriEdsTextVisit visit,
                void* context) {
  TavoriEds::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  std::string error;
  if (!client) {
    error = timedOut;
  } else {
    await(
        eds->context, callBudgetUs * 5,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_cal_client_remove_object(client, eventUid, nullptr, E_CAL_OBJ_MOD_ALL,
                                     E_CAL_OPERATION_FLAG_NONE, cancellable, callback, data);
        },
        [&](GAsyncResult* result) {
          GError* failure = nullptr;
          if (!result) error = timedOut;
          else if (!e_cal_client_remove_object_finish(client, result, &failure) &&
                   !g_error_matches(failure, E_CAL_CLIENT_ERROR,
                                    E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND))
            error = errorText(failure, "The event could not be deleted.");
          else if (failure) g_error_free(failure);
          return 0;
        });
  }
  if (error.empty()) return 1;
  visit(context, error.data(), error.size());
  return 0;
}

constexpr TavoriEdsApi api{
    TAVORI_EDS_VERSION, open,      close,       calendars, cards, events, event,
    createCalendar,     saveEvent, removeEvent,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TavoriEdsApi* tavori_eds_api(void) {
  return &api;
}
