// The web sign-in's pure parts: its settings, the authorization URL and the state that carries
// the listener's port, and what a relayed form post becomes. The listener, the anchor window and
// the whole flow through a browser are run end to end (tests/e2e/apple_signin.test.mjs).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "native/linux/signin/anchor_window.h"
#include "native/linux/signin/relayed_post.h"
#include "native/linux/signin/sign_in_settings.h"

namespace tavori::linux_platform {
namespace {

TEST(SignInSettings, AcceptsHttpsAndThisMachineOnly) {
  struct Row {
    const char* intent;
    const char* text;
    bool accepted;
    // Null leaves the endpoint unchecked. Set it only in rows with accepted true, because the
    // check below reads through the optional.
    const char* endpoint = nullptr;
  };
  const Row rows[] = {
      {.intent = "a deployment's settings, Apple's endpoint by default",
       .text = R"({"servicesID":"com.example.web","returnURL":"https://example.com/apple/return"})",
       .accepted = true,
       .endpoint = "https://appleid.apple.com/auth/authorize"},
      {.intent = "a local provider and return page",
       .text = R"({"servicesID":"s","returnURL":"http://127.0.0.1:8080/r",
                   "authorizationEndpoint":"http://127.0.0.1:9000/auth/authorize"})",
       .accepted = true,
       .endpoint = "http://127.0.0.1:9000/auth/authorize"},
      {.intent = "plain http to another host",
       .text = R"({"servicesID":"s","returnURL":"http://example.com/r"})",
       .accepted = false},
      {.intent = "a host that only starts like the loopback",
       .text = R"({"servicesID":"s","returnURL":"http://127.0.0.1.example.com/r"})",
       .accepted = false},
      {.intent = "a return URL with a fragment",
       .text = R"({"servicesID":"s","returnURL":"https://example.com/r#x"})",
       .accepted = false},
      {.intent = "a space in the endpoint",
       .text = R"({"servicesID":"s","returnURL":"https://example.com/r",
                   "authorizationEndpoint":"https://example.com/a b"})",
       .accepted = false},
      {.intent = "an endpoint that is not a string",
       .text =
           R"({"servicesID":"s","returnURL":"https://example.com/r","authorizationEndpoint":1})",
       .accepted = false},
      {.intent = "an empty Services ID",
       .text = R"({"servicesID":"","returnURL":"https://example.com/r"})",
       .accepted = false},
      {.intent = "no return URL", .text = R"({"servicesID":"s"})", .accepted = false},
      {.intent = "not an object", .text = R"(["s"])", .accepted = false},
      {.intent = "not JSON", .text = "servicesID=s", .accepted = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    std::optional<SignInSettings> settings = parseSignInSettings(row.text);
    // ASSERT, because the next lines may dereference settings. It leaves the whole test, so later
    // rows do not run after a failure.
    ASSERT_EQ(settings.has_value(), row.accepted);
    if (row.endpoint) {
      EXPECT_EQ(settings->authorizationEndpoint, row.endpoint);
    }
  }
}

TEST(SignInSettings, AuthorizeUrlAsksForWhatTheFlowNeeds) {
  SignInSettings settings;
  settings.servicesId = "com.example.web";
  // The return URL has a query of its own, which must be percent-encoded: ?x=1&y=2 becomes
  // %3Fx%3D1%26y%3D2. Left as it is, y=2 would be read as a parameter of the authorization
  // request.
  settings.returnUrl = "https://example.com/apple/return?x=1&y=2";
  EXPECT_EQ(authorizeUrl(settings, "49152.6F9619FF-8B86-4011-B42D-00C04FC964FF"),
            "https://appleid.apple.com/auth/authorize?client_id=com.example.web"
            "&redirect_uri=https%3A%2F%2Fexample.com%2Fapple%2Freturn%3Fx%3D1%26y%3D2"
            "&response_type=code%20id_token&scope=name%20email&response_mode=form_post"
            "&state=49152.6F9619FF-8B86-4011-B42D-00C04FC964FF");
  // This endpoint already has a query, so the parameters must follow with & instead of a second
  // question mark.
  settings.authorizationEndpoint = "http://127.0.0.1:9000/authorize?tenant=a";
  EXPECT_TRUE(authorizeUrl(settings, "1.X")
                  .starts_with("http://127.0.0.1:9000/authorize?tenant=a&client_id="));
}

// wireState puts the port and a dot before the flow's own state, and stateFromWire takes them off
// if the port matches. An empty state after the dot is still a match, distinct from nullopt.
TEST(SignInSettings, TheStateCarriesThePortBesideTheFlowsOwn) {
  EXPECT_EQ(wireState(49152, "ABC"), "49152.ABC");
  EXPECT_EQ(stateFromWire("49152.ABC", 49152), "ABC");
  EXPECT_EQ(stateFromWire("49152.", 49152), "");
  EXPECT_EQ(stateFromWire("49153.ABC", 49152), std::nullopt);
  EXPECT_EQ(stateFromWire("4915.ABC", 49152), std::nullopt);
  // Equal to the port as a number but not as wireState writes it, so it is refused; comparing
  // parsed numbers would let it through.
  EXPECT_EQ(stateFromWire("049152.ABC", 49152), std::nullopt);
  EXPECT_EQ(stateFromWire("ABC", 49152), std::nullopt);
}

// The states in the forms below spell this port out, so a change here must be made there too.
constexpr std::uint16_t port = 49152;

// The map sorts its keys and keeps the first of two equal ones, so these tests can express neither
// the order of posted fields nor a repeated field.
RelayedForm formOf(std::map<std::string, std::string> fields) {
  return RelayedForm{.fields = std::move(fields), .wellFormed = true};
}

TEST(RelayedPost, ACredentialCarriesTheTokenAndTheSharedName) {
  RelayedOutcome outcome = relayedOutcome(
      formOf({{"state", "49152.S"},
              {"code", "c1"},
              {"id_token", "eyJ.eyJ.c2ln"},
              {"user", R"({"name":{"firstName":"Mary","lastName":"Jones"},"email":"m@x"})"}}),
      port);
  const auto* credential = std::get_if<AuthorizationCredential>(&outcome);
  ASSERT_NE(credential, nullptr);
  EXPECT_TRUE(credential->isAppleID);
  EXPECT_EQ(credential->state, "S");
  EXPECT_EQ(credential->identityToken, "eyJ.eyJ.c2ln");
  ASSERT_TRUE(credential->fullName);
  EXPECT_EQ(credential->fullName->givenName, "Mary");
  EXPECT_EQ(credential->fullName->familyName, "Jones");
  EXPECT_EQ(credential->fullName->middleName, "");
}

// The rows fix an order of decisions: a form that is not well formed gives a bare credential
// whatever its fields say, then the port in the state is checked, then error, then the token. So a
// cancellation for port 49153 is kind 2 and not an error, and an error beside a token is still an
// error.
TEST(RelayedPost, EachKindOfPost) {
  struct Row {
    const char* intent;
    RelayedForm form;
    /// 0 credential, 1 error, 2 not this run.
    std::size_t kind;
    std::int64_t code = 0;
    bool token = false;
    bool name = false;
    std::optional<std::string> state = std::nullopt;
  };
  const Row rows[] = {
      {.intent = "no name shared: no components",
       .form = formOf({{"state", "49152.S"}, {"id_token", "t"}}),
       .kind = 0,
       .token = true,
       .state = "S"},
      {.intent = "a user member that is not JSON: no components",
       .form = formOf({{"state", "49152.S"}, {"id_token", "t"}, {"user", "{"}}),
       .kind = 0,
       .token = true,
       .state = "S"},
      {.intent = "a user member without a name object: no components",
       .form = formOf({{"state", "49152.S"}, {"id_token", "t"}, {"user", R"({"name":"Mary"})"}}),
       .kind = 0,
       .token = true,
       .state = "S"},
      {.intent = "an empty name object: components, all empty",
       .form = formOf({{"state", "49152.S"}, {"id_token", "t"}, {"user", R"({"name":{}})"}}),
       .kind = 0,
       .token = true,
       .name = true,
       .state = "S"},
      {.intent = "no token", .form = formOf({{"state", "49152.S"}}), .kind = 0, .state = "S"},
      {.intent = "not a form: nothing to read, the flow's mismatch",
       .form =
           RelayedForm{.fields = {{"state", "49152.S"}, {"id_token", "t"}}, .wellFormed = false},
       .kind = 0},
      {.intent = "the user cancelled",
       .form = formOf({{"state", "49152.S"}, {"error", "user_cancelled_authorize"}}),
       .kind = 1,
       .code = 1001},
      {.intent = "another error",
       .form = formOf({{"state", "49152.S"}, {"error", "invalid_request"}}),
       .kind = 1,
       .code = 1004},
      {.intent = "an error before the token: the error decides",
       .form = formOf({{"state", "49152.S"}, {"error", "x"}, {"id_token", "t"}}),
       .kind = 1,
       .code = 1004},
      {.intent = "no state", .form = formOf({{"id_token", "t"}}), .kind = 2},
      {.intent = "a cancel for another listener",
       .form = formOf({{"state", "49153.S"}, {"error", "user_cancelled_authorize"}}),
       .kind = 2},
      {.intent = "the bare state, without the port",
       .form = formOf({{"state", "S"}, {"id_token", "t"}}),
       .kind = 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    RelayedOutcome outcome = relayedOutcome(row.form, port);
    // kind is a position in the RelayedOutcome variant, so reordering its alternatives changes
    // what the numbers in the rows mean.
    ASSERT_EQ(outcome.index(), row.kind);
    if (const auto* error = std::get_if<AuthorizationError>(&outcome)) {
      EXPECT_EQ(error->domain, authorizationErrorDomain);
      EXPECT_EQ(error->code, row.code);
    }
    if (const auto* credential = std::get_if<AuthorizationCredential>(&outcome)) {
      EXPECT_TRUE(credential->isAppleID);
      EXPECT_EQ(credential->identityToken.has_value(), row.token);
      // A name object decides, even an empty one: {"name":{}} gives components, while the string
      // "Mary" in its place gives none and still leaves a credential.
      EXPECT_EQ(credential->fullName.has_value(), row.name);
      EXPECT_EQ(credential->state, row.state);
    }
  }
}

// The command is a list of arguments, not a shell line, so the spaces and line breaks are compared
// without quoting.
TEST(AnchorWindow, CommandLines) {
  EXPECT_EQ(anchorWindowCommand("/usr/bin/zenity", "Sign in to Tavori!"),
            (std::vector<std::string>{
                "/usr/bin/zenity", "--info", "--title=Sign in to Tavori!",
                "--text=Continue in your browser to sign in with Apple.\n\nClosing this window "
                "cancels the sign-in.",
                "--width=420", "--height=180", "--ok-label=Cancel"}));
  // kdialog gets --title as an argument by itself, where zenity has it joined to its value by an
  // equals sign.
  EXPECT_EQ(anchorWindowCommand("/usr/bin/kdialog", "Sign in to Tavori!")[1], "--title");
}

}  // namespace
}  // namespace tavori::linux_platform
