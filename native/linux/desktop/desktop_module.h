// What the helper and a desktop-store module (libtavori_eds.so for Evolution Data Server,
// libtavori_akonadi.so for Akonadi) say to each other.
//
// Only text crosses this interface (iCalendar objects, vCards, titles and identifiers, each as
// UTF-8 bytes with a length), in plain C, so that a module's libraries (GLib and its libical,
// Qt and KDE's) never meet the helper's (why the modules are loaded apart: docs/stores.md).
//
// Every call that may wait on the store is bounded by a deadline of the module's. A call that
// fails says how with a TAVORI_STORE_* code and visits the store's own error text when the store
// gave one; the helper words every other failure and decides what each one means. Calls are
// serialised by the module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Changed whenever the table below changes, so a helper never calls a module of another build.
#define TAVORI_DESKTOP_STORE_VERSION 3

typedef struct TavoriDesktopStore TavoriDesktopStore;

/// How a call failed (a call that succeeds returns 1, or 0 for an item that is not there).
#define TAVORI_STORE_FAILED (-1)
/// The backend did not answer within the call's deadline.
#define TAVORI_STORE_TIMED_OUT (-2)
/// The account the call names is no longer in the store.
#define TAVORI_STORE_GONE (-3)

/// One calendar and the account that holds it.
typedef struct TavoriDesktopCalendar {
  const char* uid;
  const char* title;
  /// The account: the parent source's uid and title, or the calendar's own when it has none.
  const char* accountUid;
  const char* accountTitle;
  /// What serves the calendar, in the store's own words, and the kind of account it sits in: the
  /// helper maps the two to a source type (EDS: the backend's name, "local", "caldav", "webcal",
  /// ..., and the account's kind; Akonadi: the resource's type, "akonadi_ical_resource", ...).
  const char* backend;
  const char* accountKind;
  int readOnly;
  /// Whether this is the store's default calendar for new events.
  int isDefault;
} TavoriDesktopCalendar;

typedef void (*TavoriDesktopCalendarVisit)(void* context, const TavoriDesktopCalendar* calendar);
typedef void (*TavoriDesktopTextVisit)(void* context, const char* text, size_t size);
typedef void (*TavoriDesktopEventVisit)(void* context, const char* uid, const char* text,
                                        size_t size);

typedef struct TavoriDesktopStoreApi {
  int version;
  /// A connection to the session's store, or null when it does not answer within `timeoutMs`
  /// (the module never starts a bus or a store of its own). Silences the libraries' logging
  /// first.
  TavoriDesktopStore* (*open)(unsigned timeoutMs);
  void (*close)(TavoriDesktopStore* store);
  /// Every enabled calendar of events, sorted by account and title. One whose changes cannot
  /// be learnt in time is read-only.
  void (*calendars)(TavoriDesktopStore* store, TavoriDesktopCalendarVisit visit, void* context);
  /// Every card of every enabled address book as vCard 3.0 text; a failure code when a book
  /// could not be read in time (the cards of the others are visited all the same).
  int (*cards)(TavoriDesktopStore* store, TavoriDesktopTextVisit visit, void* context);
  /// One VCALENDAR per event (a series with its overridden occurrences, and the VTIMEZONEs they
  /// use) of the calendar `uid` that may have an occurrence in [start, end) (Unix seconds; the
  /// module may widen the window, the caller decides); a failure code when the calendar could not
  /// be read.
  int (*events)(TavoriDesktopStore* store, const char* uid, int64_t start, int64_t end,
                TavoriDesktopEventVisit visit, void* context);
  /// The VCALENDAR of the event `eventUid` in calendar `uid`: 1 when found (visited once), 0
  /// when there is no such event, else a failure code (the store's error text visited when it
  /// gave one; so below).
  int (*event)(TavoriDesktopStore* store, const char* uid, const char* eventUid,
               TavoriDesktopTextVisit visit, void* context);
  /// Creates a calendar titled `title` in the account `accountUid` and visits its uid (1), else
  /// a failure code.
  int (*createCalendar)(TavoriDesktopStore* store, const char* accountUid, const char* title,
                        TavoriDesktopTextVisit visit, void* context);
  /// Stores the VCALENDAR `text` (its zones first, then its events) into calendar `uid`, as a
  /// new event when `create`, else replacing the whole series of the same UID: 1, else a failure
  /// code.
  int (*saveEvent)(TavoriDesktopStore* store, const char* uid, const char* text, int create,
                   TavoriDesktopTextVisit error, void* context);
  /// Removes the whole series `eventUid` of calendar `uid`; one that is already gone counts as
  /// removed: 1, else a failure code.
  int (*removeEvent)(TavoriDesktopStore* store, const char* uid, const char* eventUid,
                     TavoriDesktopTextVisit error, void* context);
} TavoriDesktopStoreApi;

/// A module's one exported symbol.
const TavoriDesktopStoreApi* tavori_desktop_store_api(void);

#ifdef __cplusplus
}
#endif
