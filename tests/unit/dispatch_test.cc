/*
 * Runs dispatch with a command word and a parsed request on fake platform ports, then checks the
 * replies, the access prompts and the settings panes opened. The permission commands are described
 * by tables of rows that runRows plays one by one, each on a new run. A prompting command works in
 * two steps: dispatch only queues the request, and the reply follows when answerPrompts records
 * the user's answer and runs the completion. The last tests cover unknown command words and the
 * prompt that comes before reading contacts.
 */
#include <gtest/gtest.h>

#include "fake_ports.h"
#include "native/app/dispatch.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using testing::RecordingRun;

// The pane lists below are built from this string when the program starts, so it has to stay above
// them.
const std::string paneLink = "x-apple.systempreferences:com.apple.preference.security?";

using testing::permissionState;
const Json neverAsked = permissionState({.canAskAgain = true});
const Json granted = permissionState({.granted = true});
// No flag is set: unlike neverAsked, a refused permission does not offer to ask again.
const Json refused = permissionState({});
const Json limited = permissionState({.limited = true});

// Rows name only what differs from the defaults, in the order of these fields, as designated
// initializers require. The reply has no useful default: a row without one would expect null.
struct Row {
  const char* request;
  long long status = 0;                 // of the command's service before the run
  std::optional<long long> answer = 3;  // what the user answers if prompted
  bool prompts = false;
  std::vector<std::string> opened = {};
  Json reply;
};

const std::vector<std::string> contactsPane{paneLink + "Privacy_Contacts"};
const std::vector<std::string> calendarsPane{paneLink + "Privacy_Calendars"};
const std::vector<std::string> cameraPane{paneLink + "Privacy_Camera"};

// Plays each row from dispatch to reply. For example, status 0 with answer 2 and prompts set must
// first give no reply and one request; after answerPrompts the status is 2 and the reply is
// refused.
void runRows(const char* operation, PrivacyService service, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(operation) + " " + row.request + " status " +
                 std::to_string(row.status));
    RecordingRun run;
    run.state.operation = operation;
    run.state.input = parseRequest(row.request);
    run.privacy.statuses[service] = AuthorizationStatus{row.status};
    // An empty answer leaves no entry, so the prompt completes without changing the status. In
    // rows that do not prompt, the default answer of 3 has no effect.
    if (row.answer) run.privacy.answers[service] = AuthorizationStatus{*row.answer};

    dispatch(run.state);
    if (row.prompts) {
      // Nothing is replied until the user has answered.
      EXPECT_TRUE(run.replies.empty());
      EXPECT_EQ(run.privacy.requests, std::vector<PrivacyService>{service});
      run.privacy.answerPrompts();
    } else {
      // Nothing is delivered on this path, so the reply checked below must have come from dispatch
      // itself.
      EXPECT_TRUE(run.privacy.requests.empty());
    }
    // Comparing whole lists also catches a second reply or an extra pane.
    EXPECT_EQ(run.replies, std::vector<Json>{row.reply});
    EXPECT_EQ(run.opener.opened, row.opened);
  }
}

TEST(Dispatch, ContactsPermission) {
  // The rows fix these rules: a prompt needs "request" to be the boolean true and a status of 0. A
  // string in "settings" rules out the prompt, even "microphone", which opens no pane; true opens
  // the contacts pane. Other values, such as false or 1, count as if "settings" were absent. The
  // reply is about contacts access whichever pane was opened.
  const std::vector<Row> rows = {
      {.request = "{}", .reply = neverAsked},
      {.request = "{}", .status = 3, .answer = {}, .reply = granted},
      {.request = R"({"request":true})", .prompts = true, .reply = granted},
      {.request = R"({"request":true})", .answer = 2, .prompts = true, .reply = refused},
      // The prompt went unanswered: the state read afterwards is still "never asked".
      {.request = R"({"request":true})", .answer = {}, .prompts = true, .reply = neverAsked},
      {.request = R"({"request":true})", .status = 2, .reply = refused},
      {.request = R"({"request":true})", .status = 3, .answer = {}, .reply = granted},
      {.request = R"({"request":1})", .reply = neverAsked},
      {.request = R"({"request":"true"})", .reply = neverAsked},
      {.request = R"({"settings":false,"request":true})", .prompts = true, .reply = granted},
      {.request = R"({"settings":"camera"})", .opened = cameraPane, .reply = neverAsked},
      {.request = R"({"settings":"camera","request":true})",
       .opened = cameraPane,
       .reply = neverAsked},
      {.request = R"({"settings":"calendar"})",
       .status = 3,
       .answer = {},
       .opened = calendarsPane,
       .reply = granted},
      {.request = R"({"settings":"microphone","request":true})", .reply = neverAsked},
      {.request = R"({"settings":true})",
       .status = 2,
       .answer = {},
       .opened = contactsPane,
       .reply = refused},
      {.request = R"({"settings":1,"request":true})", .prompts = true, .reply = granted},
  };
  runRows("contacts-permission", PrivacyService::contacts, rows);
}

TEST(Dispatch, CalendarPermission) {
  // A request that is not an object, such as [1], acts like an empty one. "settings":true takes
  // precedence over "action":"read", and "READ" in capitals is not taken as an action, so the
  // permission is replied. Status 4 gives the limited reply without a prompt.
  const std::vector<Row> rows = {
      {.request = "{}", .reply = neverAsked},
      {.request = "[1]", .reply = neverAsked},
      {.request = R"({"request":true})", .prompts = true, .reply = granted},
      {.request = R"({"request":true})", .answer = 2, .prompts = true, .reply = refused},
      {.request = R"({"request":true})", .status = 3, .answer = {}, .reply = granted},
      {.request = R"({"request":true})", .status = 4, .reply = limited},
      {.request = R"({"settings":true})", .opened = calendarsPane, .reply = neverAsked},
      {.request = R"({"settings":true,"action":"read"})",
       .status = 3,
       .answer = {},
       .opened = calendarsPane,
       .reply = granted},
      // Only the flag opens the calendar pane; a pane name is the other command's.
      {.request = R"({"settings":"calendar"})", .reply = neverAsked},
      {.request = R"({"settings":"calendar","request":true})", .prompts = true, .reply = granted},
      {.request = R"({"action":"READ","request":true})", .prompts = true, .reply = granted},
      {.request = R"({"action":"READ"})", .status = 3, .answer = {}, .reply = granted},
  };
  runRows("calendar", PrivacyService::calendar, rows);
}

TEST(Dispatch, UnknownCommandWordsAreUnsupported) {
  // Near misses in case, a trailing space and an underscore show that command words are matched
  // exactly.
  for (const char* operation :
       {"", "Contacts", "CALENDAR", "contacts-permission ", "settings", "calendar_mirror"}) {
    SCOPED_TRACE(operation);
    RecordingRun run;
    run.state.operation = operation;
    // Both flags are set so that a word wrongly accepted as a permission command would leave a
    // prompt or an opened pane behind.
    run.state.input = parseRequest(R"({"settings":true,"request":true})");
    dispatch(run.state);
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
    RecordingRun run;
    run.state.operation = "contacts";
    run.state.input = parseRequest(R"({"request":false})");  // not looked at
    run.privacy.statuses[PrivacyService::contacts] = AuthorizationStatus{c.status};
    // This answer takes effect only for status 0, since the fake replaces no status that is
    // already decided.
    run.privacy.answers[PrivacyService::contacts] = AuthorizationStatus::denied;
    dispatch(run.state);
    EXPECT_EQ(run.privacy.requests.size(), c.prompts ? 1u : 0u);
    // Called in all three cases: with nothing waiting it runs no completion, so the count below
    // covers both an immediate reply and one given after the prompt.
    run.privacy.answerPrompts();
    EXPECT_EQ(run.replies.size(), 1u);
  }
}

}  // namespace
}  // namespace tavori
