/*
 * Picks one handler by the run's operation word; each handler looks at the request and the access
 * state to decide whether to act, prompt or reply. Plain replies go through `finish`, while the
 * two readers write to the run's output through a RecordsReply and close it with `end`. Handlers
 * that prompt or start the sign-in flow return first and reply from a callback that refers to the
 * run, so the run must outlive that callback.
 */
#include "native/app/dispatch.h"

#include "native/calendar/calendar_reader.h"
#include "native/calendar/mirror.h"
#include "native/contacts/contacts_reader.h"
#include "native/core/permission.h"
#include "native/core/reply.h"
#include "native/core/zone.h"
#include "native/signin/apple_sign_in.h"

namespace tavori {

namespace {

// Each command replies exactly once: at once, or from the completion of a request it starts.
// A permission completion runs on another thread; it reads the state anew, since the answer the
// user gave is what the host wants to see.

void reply(RunState& run, const CommandResult& result) {
  if (result) return run.finish(*result);
  run.finish(errorReply(result.error().message));
}

void replyState(RunState& run, PrivacyService service) {
  PrivacyAuthority& privacy = *run.platform.privacy;
  run.finish(service == PrivacyService::contacts ? contactState(privacy).toJson()
                                                 : calendarState(privacy).toJson());
}

/// Shows the access prompt when the user was never asked, then replies the state as it is then.
void askThenReplyState(RunState& run, PrivacyService service) {
  // `service` is copied because this call may have returned before the user answers.
  run.platform.privacy->requestAccess(service, [&run, service] { replyState(run, service); });
}

void contactsPermission(RunState& run) {
  ContactsPermissionRequest request = contactsPermissionRequest(run.input);
  // A pane wins over a request for access: with both set, settings open and no prompt is shown.
  if (request.pane) {
    settings(*request.pane, *run.platform.opener);
    return replyState(run, PrivacyService::contacts);
  }
  if (request.request && contactState(*run.platform.privacy).canAskAgain)
    return askThenReplyState(run, PrivacyService::contacts);
  replyState(run, PrivacyService::contacts);
}

void contacts(RunState& run) {
  // Unlike the other commands, this one prompts without being asked to, and reads whatever the
  // answer was.
  if (contactState(*run.platform.privacy).canAskAgain) {
    return run.platform.privacy->requestAccess(PrivacyService::contacts,
                                               [&run] { readContacts(run); });
  }
  readContacts(run);
}

void calendar(RunState& run) {
  CalendarRequest request = calendarRequest(run.input);
  if (request.openSettings) {
    settings("calendar", *run.platform.opener);
    return replyState(run, PrivacyService::calendar);
  }
  // A read goes ahead of the prompt check, so it never prompts from here, even when access is
  // undecided.
  if (request.read) return readCalendar(run);
  if (request.request && calendarState(*run.platform.privacy).canAskAgain)
    return askThenReplyState(run, PrivacyService::calendar);
  replyState(run, PrivacyService::calendar);
}

void calendarMirror(RunState& run) {
  // Takes the factory, not the platform's open calendar store.
  Expected<Json, MirrorError> outcome =
      mirrorCalendar(mirrorRequest(run.input), *run.platform.privacy,
                     run.platform.openCalendarStore, currentZone());
  if (!outcome) return reply(run, CommandFailure{localizedDescription(outcome.error())});
  reply(run, std::move(*outcome));
}

void appleSignIn(RunState& run) {
  Platform& platform = run.platform;
  run.apple =
      startAppleSignIn(platform.signIn.get(), platform.application.get(), platform.names.get(),
                       [&run](const Json& reply) { run.finish(reply); });
}

}  // namespace

void readContacts(RunState& run) {
  RecordsReply records(run.output, "contacts");
  // `contactsReply` runs first, as the argument, so `end` gets its result only once the records
  // are done.
  records.end(contactsReply(*run.platform.privacy, *run.platform.contacts, records));
}

void readCalendar(RunState& run) {
  RecordsReply records(run.output, "events");
  records.end(calendarReply(calendarWindow(run.input), *run.platform.privacy,
                            *run.platform.calendar, currentZone(), run.platform.workers, records));
}

void dispatch(RunState& run) {
  const std::string& operation = run.operation;
  if (operation == "contacts-permission") return contactsPermission(run);
  if (operation == "contacts") return contacts(run);
  if (operation == "calendar") return calendar(run);
  if (operation == "calendar-mirror") return calendarMirror(run);
  if (operation == "apple-signin") return appleSignIn(run);
  // Words are matched exactly, so an unknown one still gets one reply.
  run.finish(errorReply(unsupportedOperation));
}

}  // namespace tavori
