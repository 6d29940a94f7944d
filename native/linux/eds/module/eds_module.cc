// The desktop-store module: Evolution Data Server reached with libecal, libebook and
// libedataserver, everything handed to the helper as text (see eds_module.h).
// The registry, the clients and the deadline of every call are in eds_calls.h, the text of events
// in eds_events_text.h.
#include "native/linux/desktop/desktop_module.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "native/linux/eds/module/eds_calls.h"
#include "native/linux/eds/module/eds_events_text.h"

namespace {

using namespace tavori::eds;

// Creates the store and waits for the source registry. The timeout arrives in milliseconds and
// await takes microseconds: 1000 becomes 1,000,000. Gives null when the registry fails or is late,
// so a store that is returned has a registry.
TavoriDesktopStore* open(unsigned timeoutMs) {
  silenceLogging();
  auto* eds = new TavoriDesktopStore;
  eds->context = g_main_context_new();
  {
    // The inner block ends the Scope before the store can be deleted below, since the Scope holds
    // the store's mutex and would otherwise unlock freed memory.
    TavoriDesktopStore::Scope scope(*eds);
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

// Accepts null. The clients and the registry are released under the Scope, which must end before
// the delete because the mutex is part of the store. Sources that were never reached have null
// clients and are skipped.
void close(TavoriDesktopStore* eds) {
  if (!eds) return;
  {
    TavoriDesktopStore::Scope scope(*eds);
    for (auto& [uid, client] : eds->clients)
      if (client) g_object_unref(client);
    g_object_unref(eds->registry);
  }
  delete eds;
}

// Reports each enabled calendar once, in the order enabledSources gives, including those whose
// backend cannot be reached, which are shown as read-only.
void calendars(TavoriDesktopStore* eds, TavoriDesktopCalendarVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  std::vector<ESource*> sources = enabledSources(eds->registry, E_SOURCE_EXTENSION_CALENDAR);
  ESource* defaultSource = e_source_registry_ref_default_calendar(eds->registry);
  // Connects the whole list in one batch. The client call in the loop below then finds its entry
  // in the map and does not wait again.
  eds->connect(sources, false);
  for (ESource* source : sources) {
    std::string uid = e_source_get_uid(source), title = e_source_get_display_name(source);
    // A calendar without a known parent stands as its own account with an empty kind;
    // edsSourceType relies on that emptiness to recognise a local calendar without an account.
    std::string accountUid = uid, accountTitle = title, accountKind;
    if (const char* parent = e_source_get_parent(source); parent && *parent) {
      if (ESource* parentSource = e_source_registry_ref_source(eds->registry, parent)) {
        accountUid = parent;
        accountTitle = e_source_get_display_name(parentSource);
        accountKind = backendName(parentSource, E_SOURCE_EXTENSION_COLLECTION);
        // A parent that names no collection backend lends its uid as the kind. A parent local-stub
        // without one thus gives the kind local-stub, which edsSourceType maps to local.
        if (accountKind.empty()) accountKind = parent;
        g_object_unref(parentSource);
      }
    }
    std::string backend = backendName(source, E_SOURCE_EXTENSION_CALENDAR);
    EClient* client = eds->client(source, false);
    // The pointers lead into this iteration's strings, so they hold only until visit returns; a
    // visitor must copy what it wants to keep.
    TavoriDesktopCalendar calendar{uid.c_str(),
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

// Passes on the cards of every book that answers, even when others fail. The result is 1 if all of
// them answered, otherwise the code of the last failure, so a caller may receive cards and a
// failure code together.
int cards(TavoriDesktopStore* eds, TavoriDesktopTextVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  std::vector<ESource*> sources = enabledSources(eds->registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  eds->connect(sources, true);
  int outcome = 1;
  for (ESource* source : sources) {
    EClient* client = eds->client(source, true);
    if (!client) {
      outcome = TAVORI_STORE_TIMED_OUT;
      continue;
    }
    GSList* contacts = await(
        eds->context, readBudgetUs,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_book_client_get_contacts(E_BOOK_CLIENT(client), "", cancellable, callback, data);
        },
        [&](GAsyncResult* result) -> GSList* {
          GSList* found = nullptr;
          GError* error = nullptr;
          // The test on result comes first because a timed-out call has nothing to finish. failure
          // then sees the null result, reports a timeout and frees any error.
          if (!result ||
              !e_book_client_get_contacts_finish(E_BOOK_CLIENT(client), result, &found, &error))
            outcome = failure(result, error).code;
          return found;
        });
    for (GSList* item = contacts; item; item = item->next) {
      // Each card is written as vCard 3.0 whatever version the book stores, and the text is freed
      // right after visit returns.
      gchar* text = e_vcard_to_string(E_VCARD(item->data), EVC_FORMAT_VCARD_30);
      if (text) visit(context, text, strlen(text));
      g_free(text);
    }
    g_slist_free_full(contacts, g_object_unref);
  }
  freeSources(sources);
  return outcome;
}

// Visits each event that may touch the window, as one calendar text per UID. Start and end are
// seconds since 1970 in UTC. The matches are wider than the window, so the reader of the text has
// to narrow them down.
int events(TavoriDesktopStore* eds, const char* uid, int64_t start, int64_t end,
           TavoriDesktopEventVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  // An unknown uid, a disabled calendar and an unreachable backend all give a null client and
  // therefore share this code.
  if (!client) return TAVORI_STORE_TIMED_OUT;
  // EDS reads floating times in its client's zone and Windows zone names not at all: two days
  // on either side cover any reading of them, and our own reader decides.
  constexpr int64_t margin = 2 * 86400;
  // A start of 1700000000 (2023-11-14 22:13:20 UTC) is asked for as 20231112T221320Z, two days
  // earlier.
  std::string query = "(occur-in-time-range? (make-time \"" + isoTime(start - margin) +
                      "\") (make-time \"" + isoTime(end + margin) + "\"))";
  int outcome = 1;
  GSList* components = await(
      eds->context, readBudgetUs,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        e_cal_client_get_object_list(client, query.c_str(), cancellable, callback, data);
      },
      [&](GAsyncResult* result) -> GSList* {
        GSList* found = nullptr;
        GError* error = nullptr;
        if (!result || !e_cal_client_get_object_list_finish(client, result, &found, &error))
          outcome = failure(result, error).code;
        return found;
      });
  // A failed query ends here before any visit, so a failure code means that no event was
  // delivered.
  if (outcome != 1) {
    g_slist_free_full(components, g_object_unref);
    return outcome;
  }
  // Shared by all events of this call, so a zone used by hundreds of them is fetched from EDS
  // once.
  std::map<std::string, std::string> zoneCache;
  for (auto& [eventUid, parts] : byEvent(components)) {
    std::map<std::string, std::string> zones;
    // All parts of an event go through this before the text is built: it renames their zones in
    // place and gathers the names that zoneText needs.
    for (ICalComponent* part : parts) collectZones(part, zones);
    std::string text = calendarText(zoneText(eds, client, zones, zoneCache), parts);
    visit(context, eventUid.c_str(), text.data(), text.size());
  }
  // Freed only now, because the grouped parts are borrowed from this list.
  g_slist_free_full(components, g_object_unref);
  return 1;
}

// Fetches one event with its changed instances. Returns 1 when its text was visited, 0 when there
// is no such event, and a failure code otherwise. On failure visit may receive EDS's error text
// instead, so the caller must check the return value to know what it was given.
int event(TavoriDesktopStore* eds, const char* uid, const char* eventUid,
          TavoriDesktopTextVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  if (!client) return TAVORI_STORE_TIMED_OUT;
  int found = TAVORI_STORE_FAILED;
  Failure failed;
  GSList* components = await(
      eds->context, callBudgetUs,
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        e_cal_client_get_objects_for_uid(client, eventUid, cancellable, callback, data);
      },
      [&](GAsyncResult* result) -> GSList* {
        GSList* list = nullptr;
        GError* error = nullptr;
        if (result && e_cal_client_get_objects_for_uid_finish(client, result, &list, &error)) {
          found = 1;
        } else if (g_error_matches(error, E_CAL_CLIENT_ERROR,
                                   E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
          // A missing object is an answer, not a failure, so its error is freed here and does not
          // reach failure.
          found = 0;
          g_error_free(error);
        } else {
          failed = failure(result, error);
          found = failed.code;
        }
        return list;
      });
  if (found == 1) {
    // The parts belong to the ECalComponents in the list, so they are not released one by one;
    // freeing the list at the end covers them.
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
    // An object that exists but holds no VEVENT, such as a task, counts as not found.
    if (parts.empty()) found = 0;
    else visit(context, text.data(), text.size());
  } else if (found < 0 && !failed.text.empty()) {
    visit(context, failed.text.data(), failed.text.size());
  }
  g_slist_free_full(components, g_object_unref);
  return found;
}

using Rgb = std::array<int, 3>;

/// A calendar's colour as EDS's clients write it: "#rrggbb" (Evolution) or "rgb(r,g,b)" and
/// "rgba(r,g,b,a)" (GNOME Calendar).
std::optional<Rgb> parseColour(const char* text) {
  if (!text) return std::nullopt;
  Rgb rgb{};
  unsigned hex[3];
  int used = 0;
  // The %n count must be 7 with nothing after it, so each channel has its two digits: #3584e4
  // gives 53, 132, 228, while #abc and #3584e4ff are turned down.
  if (std::sscanf(text, "#%2x%2x%2x%n", &hex[0], &hex[1], &hex[2], &used) == 3 && used == 7 &&
      !text[used])
    return Rgb{static_cast<int>(hex[0]), static_cast<int>(hex[1]), static_cast<int>(hex[2])};
  // Reading stops after the third number, so the alpha of an rgba colour is ignored.
  if (std::sscanf(text, "rgb(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3 ||
      std::sscanf(text, "rgba(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3)
    return rgb;
  return std::nullopt;
}

/// A colour for a new calendar that none of the calendars already there has, nor one close to it,
/// so that the two can be told apart: the first of a palette of clearly different colours that is
/// far from every existing one, else the one furthest from its nearest. A calendar without a
/// colour of its own shows in EDS's default, the colour of its "Personal" calendar.
std::string unusedColour(ESourceRegistry* registry) {
  static constexpr const char* palette[] = {"#3584e4", "#33d17a", "#f6d32d", "#ff7800",
                                            "#e01b24", "#9141ac", "#986a44", "#2ec27e",
                                            "#c061cb", "#1c71d8", "#e5a50a", "#63452c"};
  static constexpr const char* storeDefault = "#becedd";
  // Starting with the store's default keeps the list from being empty, so the nearest distance is
  // always a real one. The dereference relies on the constant being a valid #rrggbb, as do those
  // on the palette below.
  std::vector<Rgb> taken{*parseColour(storeDefault)};
  GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
  for (GList* item = sources; item; item = item->next) {
    auto* calendar = E_SOURCE_SELECTABLE(
        e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_CALENDAR));
    gchar* colour = e_source_selectable_dup_color(calendar);
    // Calendars with no colour or one that cannot be parsed add nothing here.
    if (std::optional<Rgb> rgb = parseColour(colour)) taken.push_back(*rgb);
    g_free(colour);
  }
  g_list_free_full(sources, g_object_unref);
  // The squared distance in RGB to the closest taken colour; squares compare in the same order as
  // distances, so no root is needed.
  auto nearest = [&](const Rgb& colour) {
    int closest = INT_MAX;
    for (const Rgb& other : taken) {
      int distance = 0;
      for (int i = 0; i < 3; ++i) distance += (colour[i] - other[i]) * (colour[i] - other[i]);
      closest = std::min(closest, distance);
    }
    return closest;
  };
  // Colours at least 73 apart (of 255 per channel; the distance squared here) look different.
  constexpr int apart = 73 * 73;
  const char* best = palette[0];
  int bestDistance = -1;
  for (const char* candidate : palette) {
    int distance = nearest(*parseColour(candidate));
    // With only the default taken, #3584e4 differs from #becedd by 137, 74 and 7, which makes
    // 24294, well over 5329, so it is chosen at once. Once a calendar has it, #33d17a is next, at
    // 17169 from it.
    if (distance >= apart) return candidate;
    // The strict comparison keeps the earlier palette entry on a tie. Starting from -1 lets even a
    // distance of 0 count.
    if (distance > bestDistance) best = candidate, bestDistance = distance;
  }
  return best;
}

// Creates a calendar under an account, by one of two routes: a local one is committed straight to
// the registry, any other is made through the account's server. On success visit receives the new
// source's uid, on failure EDS's error text if there is one; the return value tells which.
int createCalendar(TavoriDesktopStore* eds, const char* accountUid, const char* title,
                   TavoriDesktopTextVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  ESource* account = e_source_registry_ref_source(eds->registry, accountUid);
  if (!account) return TAVORI_STORE_GONE;
  // The scratch source exists only in this process until one of the calls below hands it to EDS,
  // so its name, colour and backend have to be set before that.
  ESource* scratch = e_source_new(nullptr, nullptr, nullptr);
  e_source_set_display_name(scratch, title);
  auto* extension = E_SOURCE_BACKEND(e_source_get_extension(scratch, E_SOURCE_EXTENSION_CALENDAR));
  e_source_selectable_set_color(E_SOURCE_SELECTABLE(extension),
                                unusedColour(eds->registry).c_str());
  bool local = std::string(accountUid) == "local-stub";
  Failure failed;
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
          GError* error = nullptr;
          if (result && e_source_registry_commit_source_finish(eds->registry, result, &error))
            return true;
          failed = failure(result, error);
          return false;
        });
  } else {
    // A server account makes the calendar on its server, and its collection then lists it.
    // Google, Nextcloud and plain CalDAV collections keep their calendars in EDS's CalDAV
    // backend; Exchange collections in their own.
    std::string collection = backendName(account, E_SOURCE_EXTENSION_COLLECTION);
    bool ownBackend = collection == "ews" || collection == "microsoft365";
    // For example, a collection of ews keeps ews, while google or a collection without a backend
    // name becomes caldav.
    e_source_backend_set_backend_name(extension, ownBackend ? collection.c_str() : "caldav");
    created = await(
        eds->context, callBudgetUs * 10,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          e_source_remote_create(account, scratch, cancellable, callback, data);
        },
        [&](GAsyncResult* result) {
          GError* error = nullptr;
          if (result && e_source_remote_create_finish(account, result, &error)) return true;
          failed = failure(result, error);
          return false;
        });
  }
  if (created) {
    const char* uid = e_source_get_uid(scratch);
    visit(context, uid, strlen(uid));
  } else if (!failed.text.empty()) {
    visit(context, failed.text.data(), failed.text.size());
  }
  g_object_unref(scratch);
  g_object_unref(account);
  return created ? 1 : failed.code;
}

// Stores the events of an iCalendar text, as new objects or as changes to existing ones. Zones and
// events are sent one step after another, and the first failure keeps the later steps from
// starting. Returns 1 when all steps went through.
int saveEvent(TavoriDesktopStore* eds, const char* uid, const char* text, int create,
              TavoriDesktopTextVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  if (!client) return TAVORI_STORE_TIMED_OUT;
  ICalComponent* root = i_cal_component_new_from_string(text);
  if (!root) return TAVORI_STORE_FAILED;
  // Both vectors own a reference to each part, released near the end; children of other kinds are
  // released at once.
  std::vector<ICalComponent*> zones, events;
  for (ICalComponent* part = i_cal_component_get_first_component(root, I_CAL_ANY_COMPONENT); part;
       part = i_cal_component_get_next_component(root, I_CAL_ANY_COMPONENT)) {
    if (i_cal_component_isa(part) == I_CAL_VTIMEZONE_COMPONENT) zones.push_back(part);
    else if (i_cal_component_isa(part) == I_CAL_VEVENT_COMPONENT) events.push_back(part);
    else g_object_unref(part);
  }
  std::optional<Failure> failed;
  // Runs one call unless an earlier one has failed, and records the failure. The lambdas may
  // capture locals by reference because await starts and finishes the call before it returns; a
  // late callback touches only its Pending.
  auto step = [&](auto start, auto finish) {
    return !failed && await(eds->context, callBudgetUs * 5, start, [&](GAsyncResult* result) {
      GError* error = nullptr;
      if (result && finish(result, &error)) return true;
      failed = failure(result, error);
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
  // Text without any VEVENT is an error. Setting it here also keeps the create step below from
  // sending an empty list.
  if (events.empty() && !failed) failed = Failure{};
  if (create) {
    GSList* list = nullptr;
    // Prepending to a GSList is cheap but reverses it, so walking the events backwards restores
    // their order. The list only borrows them, hence the plain g_slist_free.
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
            // A RECURRENCE-ID marks a single changed occurrence, so just that one is modified; an
            // event without it replaces the whole series.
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
  if (!failed) return 1;
  if (!failed->text.empty()) visit(context, failed->text.data(), failed->text.size());
  return failed->code;
}

// Removes an event with all its occurrences. An event that is already gone counts as removed, so
// repeating the call does no harm.
int removeEvent(TavoriDesktopStore* eds, const char* uid, const char* eventUid,
                TavoriDesktopTextVisit visit, void* context) {
  TavoriDesktopStore::Scope scope(*eds);
  ECalClient* client = eds->calendar(uid);
  if (!client) return TAVORI_STORE_TIMED_OUT;
  std::optional<Failure> failed;
  {
    await(
        eds->context, callBudgetUs * 5,
        [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
          // The null recurrence id together with the ALL mode addresses the whole series rather
          // than one occurrence.
          e_cal_client_remove_object(client, eventUid, nullptr, E_CAL_OBJ_MOD_ALL,
                                     E_CAL_OPERATION_FLAG_NONE, cancellable, callback, data);
        },
        [&](GAsyncResult* result) {
          GError* error = nullptr;
          if (!result ||
              (!e_cal_client_remove_object_finish(client, result, &error) &&
               !g_error_matches(error, E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)))
            failed = failure(result, error);
          else if (error) g_error_free(error);
          // The value is unused, but await stores what finish returns and so cannot take a void
          // one.
          return 0;
        });
  }
  if (!failed) return 1;
  if (!failed->text.empty()) visit(context, failed->text.data(), failed->text.size());
  return failed->code;
}

// The entries are matched by position, so their order has to follow the struct's declaration.
constexpr TavoriDesktopStoreApi api{
    TAVORI_DESKTOP_STORE_VERSION,
    open,
    close,
    calendars,
    cards,
    events,
    event,
    createCalendar,
    saveEvent,
    removeEvent,
};

}  // namespace

// C linkage keeps the name unmangled and default visibility keeps it in the module's symbol table,
// so it can be looked up by name after loading. The table is static, so the pointer holds as long
// as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const TavoriDesktopStoreApi*
tavori_desktop_store_api(void) {
  return &api;
}
