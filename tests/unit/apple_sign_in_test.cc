// The sign-in flow against a fake platform: what it asks of the ports, and that every outcome
// replies exactly once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_ports.h"
#include "fake_sign_in_platform.h"
#include "native/app/dispatch.h"
#include "native/signin/apple_sign_in.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using ::testing::ElementsAre;
using testing::FakeSignInPlatform;
using ::testing::MatchesRegex;
using testing::RecordingRun;

using testing::cancelled;

// Drives AppleSignIn from creation through start to an outcome, first directly and then by way of
// dispatch. The fake platform logs the calls it receives and lets a test deliver a credential, an
// error or a window close, while the replies collect in a list. An outcome has to come after
// start, which is what makes the flow the delegate for the window and the authorization. The state
// is random, so tests read it back from the flow instead of expecting a fixed value.
constexpr const char* authorizationError = "com.apple.AuthenticationServices.AuthorizationError";

// Member order matters: platform and replies must exist before flow, whose initializer uses them,
// and they outlive it on destruction. The reply callback captures this, so copying or moving a
// Flow would leave the callback writing to the old object.
struct Flow {
  FakeSignInPlatform platform;
  std::vector<Json> replies;
  AppleSignIn flow{platform, platform, platform,
                   [this](const Json& reply) { replies.push_back(reply); }};
};

// Creation alone may make the window but not show it: makeWindow is the only call logged, and the
// title stays empty until start sets it.
TEST(AppleSignIn, CreationMakesTheHiddenAnchorWindowAndARandomState) {
  Flow run;
  const SignInWindow& window = run.flow.window();
  EXPECT_EQ(window.contentRect, (SignInWindow::Rect{0, 0, 420, 180}));
  EXPECT_EQ(window.styleMask, 3u);
  EXPECT_EQ(window.backing, 2u);
  EXPECT_FALSE(window.deferred);
  EXPECT_EQ(window.title, "");
  // Fatal on purpose: the next lines dereference the window and must not run if there is none.
  ASSERT_TRUE(run.platform.window);
  EXPECT_EQ(run.platform.window->contentRect, window.contentRect);
  EXPECT_EQ(run.platform.window->styleMask, 3u);
  EXPECT_EQ(run.platform.calls, std::vector<std::string>{"makeWindow"});

  // The shape of a version 4 UUID in upper case: the third group begins with 4 and the fourth with
  // 8, 9, A or B. Letter case counts, since a state echoed back in another case is refused as a
  // mismatch.
  EXPECT_THAT(run.flow.state(),
              MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                           "[0-9A-F]{12}"));
  // The pattern alone would also accept a constant, so a second flow must come up with a different
  // state.
  Flow other;
  EXPECT_NE(run.flow.state(), other.flow.state());
}

TEST(AppleSignIn, StartShowsTheWindowActivatesAndRequestsNameAndEmailWithTheState) {
  Flow run;
  run.flow.start();
  // ElementsAre checks order and number, so an extra call fails as well. The delegate is set
  // before the window is shown, so a close can reach the flow from the moment the window is
  // visible, and the request comes last, once the app has been activated.
  EXPECT_THAT(run.platform.calls,
              ElementsAre("makeWindow", "setWindowDelegate", "setWindowTitle Sign in to Tavori!",
                          "centerWindow", "makeWindowKeyAndOrderFront", "activate",
                          "performAppleIDRequest"));
  EXPECT_EQ(run.flow.window().title, "Sign in to Tavori!");
  EXPECT_EQ(run.platform.windowDelegate, &run.flow);
  EXPECT_EQ(run.platform.authorizationDelegate, &run.flow);
  ASSERT_TRUE(run.platform.request);
  EXPECT_THAT(run.platform.request->requestedScopes,
              ElementsAre(AuthorizationScope::fullName, AuthorizationScope::email));
  // The same state is sent out and later compared with the credential. If the two differed, a
  // genuine answer would be turned down as a mismatch.
  EXPECT_EQ(run.platform.request->state, run.flow.state());
  EXPECT_TRUE(run.replies.empty());  // the reply waits for the sheet
}

// The outcome is a function of the Flow rather than a ready-made credential, because the state to
// echo exists only once the row's Flow has been built.
struct OutcomeCase {
  const char* intent;
  std::function<void(Flow&)> outcome;
  Json expected;
};

TEST(AppleSignIn, EachOutcomeRepliesOnceAndLaterOnesAreIgnored) {
  const Json couldNotFinish{
      {"error",
       "Apple sign-in couldn\xE2\x80\x99t finish. Check your Apple Account in System "
       "Settings, then try again."}};
  const OutcomeCase cases[] = {
      {.intent = "credential echoing the flow's own state",
       .outcome =
           [](Flow& run) {
             run.platform.complete(
                 {.isAppleID = true,
                  .state = run.flow.state(),
                  .identityToken = "eyJ.a.b",
                  .fullName = PersonNameComponents{.givenName = "Mary", .familyName = "Jones"}});
           },
       .expected = Json{{"fullName", "Mary Jones"}, {"provider", "apple"}, {"token", "eyJ.a.b"}}},
      {.intent = "credential echoing another state",
       .outcome =
           [](Flow& run) {
             run.platform.complete({.isAppleID = true,
                                    .state = "not-the-state",
                                    .identityToken = "eyJ.a.b",
                                    .fullName = std::nullopt});
           },
       .expected = Json{{"error", "Apple did not return a matching sign-in response."}}},
      {.intent = "the user cancels the sheet",
       .outcome =
           [](Flow& run) {
             run.platform.fail({authorizationError, 1001});
           },
       .expected = cancelled},
      {.intent = "the authorization fails",
       .outcome =
           [](Flow& run) {
             run.platform.fail({authorizationError, 1004});
           },
       .expected = couldNotFinish},
      {.intent = "the user closes the window",
       .outcome = [](Flow& run) { run.platform.closeWindow(); },
       .expected = cancelled},
  };
  for (const OutcomeCase& row : cases) {
    SCOPED_TRACE(row.intent);
    // A new Flow for each row, since one that has replied ignores whatever comes next and would
    // hide the following row's outcome.
    Flow run;
    run.flow.start();
    row.outcome(run);
    // The window closing as the process ends, or a stray second completion, must not reply.
    run.platform.closeWindow();
    run.platform.fail({authorizationError, 1001});
    // This late credential carries the right state, so only the rule of a single reply can stop
    // it. If it got through, a second reply with the token "late" would appear.
    run.platform.complete({.isAppleID = true,
                           .state = run.flow.state(),
                           .identityToken = "late",
                           .fullName = std::nullopt});
    // One matcher means exactly one element: silence fails, and so does a repeat of the same
    // reply, such as two cancellations after the window is closed twice.
    EXPECT_THAT(run.replies, ElementsAre(row.expected));
  }
}

TEST(AppleSignIn, DispatchKeepsTheFlowAndRepliesThroughTheRun) {
  RecordingRun run;
  FakeSignInPlatform& platform = testing::installSignIn(run.platform);
  run.state.operation = "apple-signin";
  run.state.input = Json{{"state", "chosen-by-the-host"}};  // the request is not read

  dispatch(run.state);
  ASSERT_TRUE(run.state.apple);
  ASSERT_TRUE(platform.request);
  EXPECT_EQ(platform.request->state, run.state.apple->state());
  EXPECT_TRUE(run.replies.empty());

  platform.complete({.isAppleID = true,
                     .state = run.state.apple->state(),
                     .identityToken = "eyJ.a.b",
                     .fullName = std::nullopt});
  EXPECT_THAT(run.replies, ElementsAre(Json{{"provider", "apple"}, {"token", "eyJ.a.b"}}));
}

// With no platform installed there is no flow to wait for, so dispatch must reply at once, with
// the same error as a failed authorization. Otherwise the run would end without a reply.
TEST(AppleSignIn, WithoutAPlatformTheRunStillReplies) {
  RecordingRun run;
  run.state.operation = "apple-signin";
  dispatch(run.state);
  EXPECT_FALSE(run.state.apple);
  EXPECT_THAT(run.replies,
              ElementsAre(Json{{"error",
                                "Apple sign-in couldn\xE2\x80\x99t finish. Check your "
                                "Apple Account in System Settings, then try again."}}));
}

}  // namespace
}  // namespace tavori
