#include "native/calendar/calendar_reader.h"
#include "native/calendar/mirror.h"
#include "native/contacts/contacts_reader.h"
#include "native/core/helper.h"
#include "native/core/permission.h"
#include "native/core/reply.h"
#include "native/signin/apple_sign_in.h"

namespace tavori {

namespace {

// Each command replies exactly once: at once, or from the completion of a request it starts.
// A permission completion runs on another thread; it reads the state anew, since the answer the
// user gave is what the host wants to see.

void contactsPermission(Helper& helper) {
  if (const std::string* pane = stringMember(helper.input, "settings")) {
    settings(*pane, *helper.opener);
    return helper.finish(contactState(*helper.privacy));
  }
  if (flag(helper.input, "settings")) {
    settings("contacts", *helper.opener);
    return helper.finish(contactState(*helper.privacy));
  }
  if (flag(helper.input, "request") && stateFlag(contactState(*helper.privacy), "canAskAgain")) {
    return helper.privacy->requestAccess(
        PrivacyService::contacts, [&helper] { helper.finish(contactState(*helper.privacy)); });
  }
  helper.finish(contactState(*helper.privacy));
}

void contacts(Helper& helper) {
  if (stateFlag(contactState(*helper.privacy), "canAskAgain")) {
    return helper.privacy->requestAccess(PrivacyService::contacts,
                                         [&helper] { readContacts(helper); });
  }
  readContacts(helper);
}

void calendar(Helper& helper) {
  if (flag(helper.input, "settings")) {
    settings("calendar", *helper.opener);
    return helper.finish(calendarState(*helper.privacy));
  }
  const std::string* action = stringMember(helper.input, "action");
  if (action && *action == "read") return readCalendar(helper);
  if (flag(helper.input, "request") && stateFlag(calendarState(*helper.privacy), "canAskAgain")) {
    return helper.privacy->requestAccess(
        PrivacyService::calendar, [&helper] { helper.finish(calendarState(*helper.privacy)); });
  }
  helper.finish(calendarState(*helper.privacy));
}

void calendarMirror(Helper& helper) {
  auto outcome = mirrorCalendar(helper.input, *helper.privacy, helper.openCalendarStore);
  if (outcome) return helper.finish(*outcome);
  helper.finish(errorReply(localizedDescription(outcome.error())));
}

}  // namespace

void dispatch(Helper& helper) {
  const std::string& operation = helper.operation;
  if (operation == "contacts-permission") return contactsPermission(helper);
  if (operation == "contacts") return contacts(helper);
  if (operation == "calendar") return calendar(helper);
  if (operation == "calendar-mirror") return calendarMirror(helper);
  if (operation == "apple-signin") return startAppleSignIn(helper);
  helper.finish(errorReply(unsupportedOperation));
}

}  // namespace tavori
