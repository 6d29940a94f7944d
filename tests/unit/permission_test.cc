/*
 * Checks how raw privacy statuses become the permission states reported as JSON, how a contacts
 * request is read, and which settings panes can be opened. Fakes stand in for the system: one
 * supplies the statuses, the other records the links opened. The states are derived from the
 * authority at each call, so a changed status shows without any refresh.
 */
#include "native/core/permission.h"

#include <gtest/gtest.h>

#include "fake_ports.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using testing::FakePrivacyAuthority;
using testing::FakeUrlOpener;

using testing::permissionState;

TEST(PermissionState, FollowsTheRawStatus) {
  struct Row {
    long long status;
    Json contacts;
    Json calendar;
  };
  const Row rows[] = {
      {.status = 0,
       .contacts = permissionState({.canAskAgain = true}),
       .calendar = permissionState({.canAskAgain = true})},
      {.status = 1, .contacts = permissionState({}), .calendar = permissionState({})},
      {.status = 2, .contacts = permissionState({}), .calendar = permissionState({})},
      {.status = 3,
       .contacts = permissionState({.granted = true}),
       .calendar = permissionState({.granted = true})},
      // Write-only access exists for calendars alone; for contacts it is just "not granted".
      {.status = 4,
       .contacts = permissionState({}),
       .calendar = permissionState({.limited = true})},
      {.status = 5, .contacts = permissionState({}), .calendar = permissionState({})},
      {.status = -1, .contacts = permissionState({}), .calendar = permissionState({})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    FakePrivacyAuthority privacy;
    // Both services get the same raw number, so any difference between the two results comes from
    // the service. Numbers without a meaning of their own, such as 5 and -1, give a state with
    // nothing granted and no further asking.
    privacy.statuses = {{PrivacyService::contacts, AuthorizationStatus{row.status}},
                        {PrivacyService::calendar, AuthorizationStatus{row.status}}};
    EXPECT_EQ(contactState(privacy).toJson(), row.contacts);
    EXPECT_EQ(calendarState(privacy).toJson(), row.calendar);
  }
}

TEST(PermissionState, IsReadAfreshOnEveryCall) {
  FakePrivacyAuthority privacy;
  // With no status set, the fake must lead to the same answer as status 0: the user can still be
  // asked.
  EXPECT_TRUE(calendarState(privacy).canAskAgain);
  privacy.statuses[PrivacyService::calendar] = AuthorizationStatus::authorized;
  EXPECT_TRUE(calendarState(privacy).granted);
}

TEST(ContactsPermissionRequest, ReadsThePaneAndTheAsk) {
  struct Row {
    const char* request;
    // Empty means that no pane was named, which differs from a pane named "". The latter is passed
    // on as it stands, and settings then opens nothing for it.
    std::optional<std::string> pane = {};
    // Becomes true for the JSON value true alone. Neither 1 nor the string "true" counts.
    bool ask = false;
  };
  const Row rows[] = {
      {.request = "{}"},
      {.request = R"({"settings":"camera","request":true})", .pane = "camera", .ask = true},
      // The flag names the command's own pane; any other value of "settings" names none.
      {.request = R"({"settings":true})", .pane = "contacts"},
      {.request = R"({"settings":false,"request":true})", .ask = true},
      {.request = R"({"settings":1,"request":1})"},
      {.request = R"({"settings":"","request":"true"})", .pane = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    ContactsPermissionRequest read = contactsPermissionRequest(parseRequest(row.request));
    EXPECT_EQ(read.pane, row.pane);
    EXPECT_EQ(read.request, row.ask);
  }
}

// Names must match exactly, so a capital letter or a trailing space opens nothing. An unknown name
// is ignored without an error.
TEST(Settings, OpensOnlyTheKnownPanes) {
  struct Row {
    const char* pane;
    std::vector<std::string> opened;
  };
  const std::string link = "x-apple.systempreferences:com.apple.preference.security?";
  const Row rows[] = {
      {"camera", {link + "Privacy_Camera"}},
      {"calendar", {link + "Privacy_Calendars"}},
      {"contacts", {link + "Privacy_Contacts"}},
      {"Contacts", {}},
      {"microphone", {}},
      {"contacts ", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pane);
    FakeUrlOpener opener;
    settings(row.pane, opener);
    EXPECT_EQ(opener.opened, row.opened);
  }
}

}  // namespace
}  // namespace tavori
