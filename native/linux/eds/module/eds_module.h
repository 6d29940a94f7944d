// What the helper and its desktop-store module (libtavori_eds.so) say to each other.
//
// Only text crosses this interface (iCalendar objects, vCards, titles and identifiers, each as
// UTF-8 bytes with a length), in plain C, so that the module's libical and C++ library state never
// meet the helper's (why the module is loaded apart: docs/stores.md).
//
// Every call that may wait on the bus is bounded by the deadline given to open(). A call that
// fails says how with a TAVORI_EDS_* code and visits EDS's own error text when EDS gave one; the
// helper words every other failure and decides what each one means. Calls are serialised by the
// module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Changed whenever the table below changes, so a helper never calls a module of another build.
#define TAVORI_EDS_VERSION 2

typedef struct TavoriEds TavoriEds;

/// How a call failed (a call that succeeds returns 1, or 0 for an item that is not there).
#define TAVORI_EDS_FAILED (-1)
/// The backend did not answer within the call's deadline.
#define TAVORI_EDS_TIMED_OUT (-2)
/// The account the call names is no longer in the registry.
#define TAVORI_EDS_GONE (-3)

/// One calendar (or address book) source and the account that holds it.
typedef struct TavoriEdsCalendar {
  const char* uid;
  const char* title;
  /// The account: the parent source's uid and title, or the calendar's own when it has none.
  const char* accountUid;
  const char* accountTitle;
  /// The backend's name ("local", "caldav", "google", "contacts", "webcal", "ews", ...) of the
  /// calendar, and the kind of account it sits in ("local", "collection", ...).
  const char* backend;
  const char* accountKind;
  int readOnly;
  /// Whether this is the registry's default calendar for new events.
  int isDefault;
} TavoriEdsCalendar;

typedef void (*TavoriEdsCalendarVisit)(void* context, const TavoriEdsCalendar* calendar);
typedef void (*TavoriEdsTextVisit)(void* context, const char* text, size_t size);
typedef void (*TavoriEdsEventVisit)(void* context, const char* uid, const char* text, size_t size);

typedef struct TavoriEdsApi {
  int version;
  /// A connection to the session's source registry, or null when none answers within
  /// `timeoutMs` (the module never starts a bus of its own). Silences GLib's logging first.
  TavoriEds* (*open)(unsigned timeoutMs);
  void (*close)(TavoriEds* eds);
  /// Every enabled calendar of events, in the registry's order sorted by account and title.
  /// Connects each one (bounded) to learn whether it takes changes; one that cannot be
  /// reached is read-only.
  void (*calendars)(TavoriEds* eds, TavoriEdsCalendarVisit visit, void* context);
  /// Every card of every enabled address book as vCard 3.0 text; a failure code when a book
  /// could not be read in time (the cards of the others are visited all the same).
  int (*cards)(TavoriEds* eds, TavoriEdsTextVisit visit, void* context);
  /// One VCALENDAR per event (a series with its overridden occurrences, and the VTIMEZONEs they
  /// use) of the calendar `uid` that may have an occurrence in [start, end) (Unix seconds; the
  /// module widens the window, the caller decides); a failure code when the calendar could not
  /// be read.
  int (*events)(TavoriEds* eds, const char* uid, int64_t start, int64_t end,
                TavoriEdsEventVisit visit, void* context);
  /// The VCALENDAR of the event `eventUid` in calendar `uid`: 1 when found (visited once), 0
  /// when there is no such event, else a failure code (EDS's error text visited when it gave
  /// one).
  int (*event)(TavoriEds* eds, const char* uid, const char* eventUid, TavoriEdsTextVisit visit,
               void* context);
  /// Creates a calendar titled `title` in the account `accountUid` and visits its uid (1), else
  /// a failure code (EDS's error text visited when it gave one).
  int (*createCalendar)(TavoriEds* eds, const char* accountUid, const char* title,
                        TavoriEdsTextVisit visit, void* context);
  /// Stores the VCALENDAR `text` (its zones first, then its events) into calendar `uid`, as a
  /// new event when `create`, else replacing the whole series of the same UID: 1, else a failure
  /// code (EDS's error text visited when it gave one).
  int (*saveEvent)(TavoriEds* eds, const char* uid, const char* text, int create,
                   TavoriEdsTextVisit error, void* context);
  /// Removes the whole series `eventUid` of calendar `uid`; one that is already gone counts as
  /// removed: 1, else a failure code (EDS's error text visited when it gave one).
  int (*removeEvent)(TavoriEds* eds, const char* uid, const char* eventUid,
                     TavoriEdsTextVisit error, void* context);
} TavoriEdsApi;

/// The module's one exported symbol.
const TavoriEdsApi* tavori_eds_api(void);

#ifdef __cplusplus
}
#endif
