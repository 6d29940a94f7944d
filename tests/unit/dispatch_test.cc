#include <gtest/gtest.h>

#include "fake_ports.h"
#include "native/core/helper.h"

namespace tavori {
namespace {

using testing::RecordingHelper;

const std::string paneLink = "x-apple.systempreferences:com.apple.preference.security?";

Json state(bool granted, bool limited, bool canAskAgain) {
  return {{"available", true}, {"canAskAgain", canAskAgain}, {"granted", granted}, {"limited", limited}};
}
const Json neverAsked = state(false, false, true);
const Json granted = state(true, false, false);
const Json refused = state(false, false, false);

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
  runRows(PrivacyService::contacts, {
      {"contacts-permission", "{}", 0, 3, false, {}, neverAsked},
      {"contacts-permission", "{}", 3, {}, false, {}, granted},
      {"contacts-permission", R"({"request":true})", 0, 3, true, {}, granted},
      {"contacts-permission", R"({"request":true})", 0, 2, true, {}, refused},
      // The prompt went unanswered: the state read afterwards is still "never asked".
      {"contacts-permission", R"({"request":true})", 0, {}, true, {}, neverAsked},
      {"contacts-permission", R"({"request":true})", 2, 3, false, {}, refused},
      {"contacts-permission", R"({"request":true})", 3, {}, false, {}, granted},
      {"contacts-permission", R"({"request":1})", 0, 3, false, {}, neverAsked},
      {"contacts-permission", R"({"request":"true"})", 0, 3, false, {}, neverAsked},
      {"contacts-permission", R"({"settings":false,"request":true})", 0, 3, true, {}, granted},
      {"contacts-permission", R"({"settings":"camera"})", 0, 3, false, {paneLink + "Privacy_Camera"}, neverAsked},
      {"contacts-permission", R"({"settings":"camera","request":true})", 0, 3, false, {paneLink + "Privacy_Camera"}, neverAsked},
      {"contacts-permission", R"({"settings":"calendar"})", 3, {}, false, {paneLink + "Privacy_Calendars"}, granted},
      {"contacts-permission", R"({"settings":"microphone","request":true})", 0, 3, false, {}, neverAsked},
      {"contacts-permission", R"({"settings":true})", 2, {}, false, {paneLink + "Privacy_Contacts"}, refused},
      {"contacts-permission", R"({"settings":1,"request":true})", 0, 3, true, {}, granted},
  });
}

TEST(Dispatch, CalendarPermission) {
  runRows(PrivacyService::calendar, {
      {"calendar", "{}", 0, 3, false, {}, neverAsked},
      {"calendar", "[1]", 0, 3, false, {}, neverAsked},
      {"calendar", R"({"request":true})", 0, 3, true, {}, granted},
      {"calendar", R"({"request":true})", 0, 2, true, {}, refused},
      {"calendar", R"({"request":true})", 3, {}, false, {}, granted},
      {"calendar", R"({"request":true})", 4, 3, false, {}, state(false, true, false)},
      {"calendar", R"({"settings":true})", 0, 3, false, {paneLink + "Privacy_Calendars"}, neverAsked},
      {"calendar", R"({"settings":true,"action":"read"})", 3, {}, false, {paneLink + "Privacy_Calendars"}, granted},
      // Only the flag opens the calendar pane; a pane name is the other command's.
      {"calendar", R"({"settings":"calendar"})", 0, 3, false, {}, neverAsked},
      {"calendar", R"({"settings":"calendar","request":true})", 0, 3, true, {}, granted},
      {"calendar", R"({"action":"READ","request":true})", 0, 3, true, {}, granted},
      {"calendar", R"({"action":"READ"})", 3, {}, false, {}, granted},
  });
}

TEST(Dispatch, UnknownCommandWordsAreUnsupported) {
  for (const char* operation : {"", "Contacts", "CALENDAR", "contacts-permission ", "settings", "calendar_mirror"}) {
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
