#include <gtest/gtest.h>

#include "fake_ports.h"
#include "native/core/helper.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using testing::RecordingHelper;

const std::string paneLink = "x-apple.systempreferences:com.apple.preference.security?";

using testing::permissionState;
const Json neverAsked = permissionState({.canAskAgain = true});
const Json granted = permissionState({.granted = true});
const Json refused = permissionState({});

struct Row {
  const char* operation;
  const char* request;
  long long status;                 // of the command's service before the run
  std::optional<long long> answer;  // what the user answers if prompted
  bool prompts;
  std::vector<std::string> opened;
  Json reply;
};

void runRows(PrivacyService service, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " " + row.request + " status " +
                 std::to_string(row.status));
    RecordingHelper run;
    run.helper.operation = row.operation;
    run.helper.input = parseRequest(row.request);
    run.privacy.statuses[service] = row.status;
    if (row.answer) run.privacy.answers[service] = *row.answer;

    dispatch(run.helper);
    if (row.prompts) {
      // Nothing is replied until the user has answered.
      EXPECT_TRUE(run.replies.empty());
      EXPECT_EQ(run.privacy.requests, std::vector<PrivacyService>{service});
      run.privacy.answerPrompts();
    } else {
      EXPECT_TRUE(run.privacy.requests.empty());
    }
    EXPECT_EQ(run.replies, std::vector<Json>{row.reply});
    EXPECT_EQ(run.opener.opened, row.opened);
  }
}

TEST(Dispatch, ContactsPermission) {
  runRows(PrivacyService::contacts,
          {
              {.operation = "contacts-permission",
               .request = "{}",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = "{}",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {},
               .reply = granted},
              {.operation = "contacts-permission",
               .request = R"({"request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
              {.operation = "contacts-permission",
               .request = R"({"request":true})",
               .status = 0,
               .answer = 2,
               .prompts = true,
               .opened = {},
               .reply = refused},
              // The prompt went unanswered: the state read afterwards is still "never asked".
              {.operation = "contacts-permission",
               .request = R"({"request":true})",
               .status = 0,
               .answer = {},
               .prompts = true,
               .opened = {},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"request":true})",
               .status = 2,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = refused},
              {.operation = "contacts-permission",
               .request = R"({"request":true})",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {},
               .reply = granted},
              {.operation = "contacts-permission",
               .request = R"({"request":1})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"request":"true"})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"settings":false,"request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
              {.operation = "contacts-permission",
               .request = R"({"settings":"camera"})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {paneLink + "Privacy_Camera"},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"settings":"camera","request":true})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {paneLink + "Privacy_Camera"},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"settings":"calendar"})",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {paneLink + "Privacy_Calendars"},
               .reply = granted},
              {.operation = "contacts-permission",
               .request = R"({"settings":"microphone","request":true})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "contacts-permission",
               .request = R"({"settings":true})",
               .status = 2,
               .answer = {},
               .prompts = false,
               .opened = {paneLink + "Privacy_Contacts"},
               .reply = refused},
              {.operation = "contacts-permission",
               .request = R"({"settings":1,"request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
          });
}

TEST(Dispatch, CalendarPermission) {
  runRows(PrivacyService::calendar,
          {
              {.operation = "calendar",
               .request = "{}",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "calendar",
               .request = "[1]",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "calendar",
               .request = R"({"request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
              {.operation = "calendar",
               .request = R"({"request":true})",
               .status = 0,
               .answer = 2,
               .prompts = true,
               .opened = {},
               .reply = refused},
              {.operation = "calendar",
               .request = R"({"request":true})",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {},
               .reply = granted},
              {.operation = "calendar",
               .request = R"({"request":true})",
               .status = 4,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = permissionState({.limited = true})},
              {.operation = "calendar",
               .request = R"({"settings":true})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {paneLink + "Privacy_Calendars"},
               .reply = neverAsked},
              {.operation = "calendar",
               .request = R"({"settings":true,"action":"read"})",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {paneLink + "Privacy_Calendars"},
               .reply = granted},
              // Only the flag opens the calendar pane; a pane name is the other command's.
              {.operation = "calendar",
               .request = R"({"settings":"calendar"})",
               .status = 0,
               .answer = 3,
               .prompts = false,
               .opened = {},
               .reply = neverAsked},
              {.operation = "calendar",
               .request = R"({"settings":"calendar","request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
              {.operation = "calendar",
               .request = R"({"action":"READ","request":true})",
               .status = 0,
               .answer = 3,
               .prompts = true,
               .opened = {},
               .reply = granted},
              {.operation = "calendar",
               .request = R"({"action":"READ"})",
               .status = 3,
               .answer = {},
               .prompts = false,
               .opened = {},
               .reply = granted},
          });
}

TEST(Dispatch, UnknownCommandWordsAreUnsupported) {
  for (const char* operation :
       {"", "Contacts", "CALENDAR", "contacts-permission ", "settings", "calendar_mirror"}) {
    SCOPED_TRACE(operation);
    RecordingHelper run;
    run.helper.operation = operation;
    run.helper.input = parseRequest(R"({"settings":true,"request":true})");
    dispatch(run.helper);
    EXPECT_EQ(run.replies, (std::vector<Json>{Json{{"error", "Unsupported system operation"}}}));
    EXPECT_TRUE(run.privacy.requests.empty());
    EXPECT_TRUE(run.opener.opened.empty());
  }
}

TEST(Dispatch, ContactsAsksFirstOnlyWhenNeverAsked) {
  struct Case {
    long long status;
    bool prompts;
  };
  for (Case c : {Case{0, true}, Case{2, false}, Case{1, false}}) {
    SCOPED_TRACE(c.status);
    RecordingHelper run;
    run.helper.operation = "contacts";
    run.helper.input = parseRequest(R"({"request":false})");  // not looked at
    run.privacy.statuses[PrivacyService::contacts] = c.status;
    run.privacy.answers[PrivacyService::contacts] = 2;
    dispatch(run.helper);
    EXPECT_EQ(run.privacy.requests.size(), c.prompts ? 1u : 0u);
    run.privacy.answerPrompts();
    EXPECT_EQ(run.replies.size(), 1u);
  }
}

}  // namespace
}  // namespace tavori
