// The simulated sign-in platform of the Linux helper: the outcome it reads from the platform
// state file, and its delivery on the main queue.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_sign_in_platform.h"
#include "native/linux/session/state_sign_in.h"
#include "temp_home.h"
#include "unit/test_files.h"

namespace tavori::linux_platform {
namespace {

namespace fs = std::filesystem;
using tavori::testing::FakeSignInPlatform;
using ::testing::ElementsAre;

// The state value each request carries. A prepared credential whose state is the word "sent" gets
// this value in its place, since a file written beforehand can't know it.
constexpr const char* sent = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
constexpr const char* domain = "com.apple.AuthenticationServices.AuthorizationError";

/// An outcome in one line, so table rows compare and print whole.
std::string describe(const SignInOutcome& outcome) {
  // The two checks come first because std::get below throws for any alternative but the
  // credential.
  if (std::holds_alternative<WindowClosed>(outcome)) return "window closed";
  if (const auto* error = std::get_if<AuthorizationError>(&outcome))
    return "error " + error->domain + " " + std::to_string(error->code);
  const auto& credential = std::get<AuthorizationCredential>(outcome);
  std::string text = credential.isAppleID ? "apple id" : "other";
  // "(none)" keeps a missing value apart from an empty one: an empty Base64 token prints "
  // token=", an undecodable one " token=(none)".
  text += " state=" + credential.state.value_or("(none)");
  text += " token=" + credential.identityToken.value_or("(none)");
  // The name part appears only when there is a name at all. A name with six empty parts still
  // prints its five bars, " name=|||||", and so differs from no name.
  if (const auto& name = credential.fullName) {
    text += " name=" + name->namePrefix + "|" + name->givenName + "|" + name->middleName + "|" +
            name->familyName + "|" + name->nameSuffix + "|" + name->nickname;
  }
  return text;
}

// Members are tried in the order credential, error, closeWindow, and a malformed one is passed
// over: a credential that is a list gives way to the error, and an error without a code to
// closeWindow. If none is usable the outcome is error 1003. Inside a credential a bad part costs
// only that part: appleID counts only when it is true, not 1, and a state of 7 becomes no state.
TEST(PreparedSignInOutcome, Table) {
  const std::string notHandled = std::string("error ") + domain + " 1003";
  // Also the expected outcome when both token members are given: the plain identityToken wins over
  // the Base64 one.
  const std::string ok = std::string("apple id state=") + sent + " token=tok";
  struct Row {
    const char* state;
    std::string expected;
  };
  const Row rows[] = {
      // Nothing prepared: no provider can handle the request.
      {R"({})", notHandled},
      {R"({"privacy":{}})", notHandled},
      {R"({"signin":null})", notHandled},
      {R"({"signin":"credential"})", notHandled},
      {R"({"signin":{}})", notHandled},
      // Credentials.
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok"}}})", ok},
      {R"({"signin":{"credential":{"appleID":false,"state":"sent","identityToken":"tok"}}})",
       std::string("other state=") + sent + " token=tok"},
      {R"({"signin":{"credential":{"state":"sent","identityToken":"tok"}}})",
       std::string("other state=") + sent + " token=tok"},
      {R"({"signin":{"credential":{"appleID":1,"state":"sent","identityToken":"tok"}}})",
       std::string("other state=") + sent + " token=tok"},
      {R"({"signin":{"credential":{"appleID":true,"state":"abc","identityToken":"tok"}}})",
       "apple id state=abc token=tok"},
      {R"({"signin":{"credential":{"appleID":true,"state":null,"identityToken":"tok"}}})",
       "apple id state=(none) token=tok"},
      {R"({"signin":{"credential":{"appleID":true,"identityToken":"tok"}}})",
       "apple id state=(none) token=tok"},
      {R"({"signin":{"credential":{"appleID":true,"state":7,"identityToken":"tok"}}})",
       "apple id state=(none) token=tok"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent"}}})",
       std::string("apple id state=") + sent + " token=(none)"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"aGk="}}})",
       std::string("apple id state=") + sent + " token=hi"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"/w=="}}})",
       std::string("apple id state=") + sent + " token=\xFF"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"YWJj"}}})",
       std::string("apple id state=") + sent + " token=abc"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":""}}})",
       std::string("apple id state=") + sent + " token="},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"aGk"}}})",
       std::string("apple id state=") + sent + " token=(none)"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"a-k="}}})",
       std::string("apple id state=") + sent + " token=(none)"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"a=k="}}})",
       std::string("apple id state=") + sent + " token=(none)"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityTokenBase64":"===="}}})",
       std::string("apple id state=") + sent + " token=(none)"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
       R"("identityTokenBase64":"aGk="}}})",
       ok},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
       R"("fullName":{"namePrefix":"Dr.","givenName":"Mary","middleName":"Ann",)"
       R"("familyName":"Jones","nameSuffix":"PhD","nickname":"Molly"}}}})",
       ok + " name=Dr.|Mary|Ann|Jones|PhD|Molly"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
       R"("fullName":{"givenName":"Mary","familyName":5}}}})",
       ok + " name=|Mary||||"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
       R"("fullName":{}}}})",
       ok + " name=|||||"},
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
       R"("fullName":"Mary Jones"}}})",
       ok},
      // Errors.
      {R"({"signin":{"error":{"domain":"com.apple.AuthenticationServices.AuthorizationError",)"
       R"("code":1001}}})",
       std::string("error ") + domain + " 1001"},
      {R"({"signin":{"error":{"domain":"NSURLErrorDomain","code":-1009}}})",
       "error NSURLErrorDomain -1009"},
      {R"({"signin":{"error":{"domain":"d","code":1004.0}}})", "error d 1004"},
      {R"({"signin":{"error":{"domain":"d","code":1004.5}}})", notHandled},
      {R"({"signin":{"error":{"domain":"d","code":"1004"}}})", notHandled},
      {R"({"signin":{"error":{"code":1004}}})", notHandled},
      // The window.
      {R"({"signin":{"closeWindow":true}})", "window closed"},
      {R"({"signin":{"closeWindow":false}})", notHandled},
      {R"({"signin":{"closeWindow":"yes"}})", notHandled},
      // The first well-formed member decides.
      {R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok"},)"
       R"("error":{"domain":"d","code":1},"closeWindow":true}})",
       ok},
      {R"({"signin":{"credential":[],"error":{"domain":"d","code":1},"closeWindow":true}})",
       "error d 1"},
      {R"({"signin":{"error":{"domain":"d"},"closeWindow":true}})", "window closed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    Json state = Json::parse(row.state);
    // The sent state is passed in just as a request would supply it, so this tests the choice of
    // outcome without files, delegates or a queue.
    EXPECT_EQ(describe(preparedSignInOutcome(state, sent)), row.expected);
  }
}

/// Runs the simulated platform over a state file in a temporary home.
class StateSignInPlatformTest : public ::testing::Test {
 protected:
  // Writes the file the platform reads its outcome from. Call it before request(); a test that
  // doesn't call it runs without a state file.
  void prepare(const std::string& json) {
    testing::writeFile(home_.state() / "tavori-native" / "platform.json", json);
  }

  // One object takes both roles, so calls from either interface land in a single list in the order
  // they came, and an unexpected extra call shows up too.
  struct Delegates : AuthorizationDelegate, WindowDelegate {
    std::vector<std::string> calls;
    void didCompleteWithAuthorization(const AuthorizationCredential& credential) override {
      // The credential converts to a SignInOutcome for describe(), so the lines read like the
      // table's rows with the delegate method's word in front.
      calls.push_back("authorization " + describe(credential));
    }
    void didCompleteWithError(const AuthorizationError& error) override {
      // describe() begins with "error" as well, which is why the tests expect "error error" and
      // then the domain and code.
      calls.push_back("error " + describe(error));
    }
    void windowWillClose() override { calls.push_back("windowWillClose"); }
  };

  /// Runs a request as the flow does and returns what the delegates were told before and after
  /// the main queue ran.
  std::pair<std::vector<std::string>, std::vector<std::string>> request() {
    // Holds the main queue the platform delivers on; nothing queued there runs until run() is
    // called below.
    FakeSignInPlatform application;
    StateSignInPlatform platform(application);
    // Must outlive application.run(), as the delegate calls arrive during it.
    Delegates delegates;
    platform.makeWindow(SignInWindow{});
    // Set before the request is made, so that a closing window has a delegate to tell.
    platform.setWindowDelegate(delegates);
    platform.makeWindowKeyAndOrderFront();
    platform.performAppleIDRequest(
        {{AuthorizationScope::fullName, AuthorizationScope::email}, sent}, delegates);
    // A copy, taken before the queue runs: a delegate called directly from performAppleIDRequest
    // would already be in it, and the tests expect it to be empty.
    std::vector<std::string> before = delegates.calls;
    application.run();
    // The second list is the whole record, not just what the queue added.
    return {before, delegates.calls};
  }

  // GoogleTest builds a new fixture for each test, so a prepared file never reaches the next one.
  tavori::testing::TempHome home_;
};

// A missing file gives the same outcome as one with nothing prepared, and the error too must wait
// for the main queue.
TEST_F(StateSignInPlatformTest, WithoutAStateFileTheRequestIsNotHandled) {
  auto [before, after] = request();
  EXPECT_TRUE(before.empty());
  EXPECT_THAT(after, ElementsAre(std::string("error error ") + domain + " 1003"));
}

// The file also holds "email" and "user", which describe() doesn't print; they must not keep the
// credential from being delivered.
TEST_F(StateSignInPlatformTest, APreparedCredentialArrivesOnTheMainQueueWithTheSentState) {
  prepare(R"({"signin":{"credential":{"appleID":true,"state":"sent","identityToken":"tok",)"
          R"("email":"mary@example.com","user":"001234.abcd"}}})");
  auto [before, after] = request();
  EXPECT_TRUE(before.empty());
  EXPECT_THAT(after,
              ElementsAre(std::string("authorization apple id state=") + sent + " token=tok"));
  // Only read: the next run is told the same.
  EXPECT_EQ(request().second, after);
}

// ElementsAre matches the complete list, so closing the window must not also report an error or an
// authorization.
TEST_F(StateSignInPlatformTest, ClosingTheWindowTellsTheWindowsDelegate) {
  prepare(R"({"signin":{"closeWindow":true}})");
  auto [before, after] = request();
  EXPECT_TRUE(before.empty());
  EXPECT_THAT(after, ElementsAre("windowWillClose"));
}

TEST_F(StateSignInPlatformTest, AMalformedStateFileIsNotHandled) {
  // With its last brace missing the file doesn't parse, so the closeWindow visible in it must have
  // no effect and the request ends with 1003, as without a file.
  prepare(R"({"signin":{"closeWindow":true})");  // cut short
  EXPECT_THAT(request().second, ElementsAre(std::string("error error ") + domain + " 1003"));
}

}  // namespace
}  // namespace tavori::linux_platform
