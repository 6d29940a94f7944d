// The replies of the sign-in flow as pure functions of what the platform hands back.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_sign_in_platform.h"
#include "native/core/reply.h"
#include "native/signin/apple_sign_in.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

// Checks how a platform credential or error becomes the JSON reply that ends a sign-in. A table
// row states only how its credential departs from one that succeeds, and signInReply must then
// give either a success built by the helpers or the shared mismatch reply. Errors take a second
// path through signInErrorReply, which looks at domain and code together. Most comparisons are
// between Json values; where the written form matters, the serialized text is compared instead,
// because Json equality cannot show how a slash is escaped.
constexpr const char* sent = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
// One text serves a wrong kind of credential, a missing or different state, and a missing or
// undecodable token, so the reply does not tell which check failed.
const Json mismatch = Json{{"error", "Apple did not return a matching sign-in response."}};
// Written out byte by byte: the apostrophe is U+2019, not an ASCII quote.
const Json couldNotFinish = Json{
    {"error",
     "Apple sign-in couldn\xE2\x80\x99t finish. Check your Apple Account in System Settings, then "
     "try again."}};
using testing::cancelled;
const testing::FakeSignInPlatform names;

Json success(const std::string& token) { return Json{{"provider", "apple"}, {"token", token}}; }

// The key is set even when fullName is "", which is how the rows tell an empty name from no name.
// For a reply without the key, use the overload above.
Json success(const std::string& token, const std::string& fullName) {
  Json reply = success(token);
  reply["fullName"] = fullName;
  return reply;
}

// The defaults make a credential that is accepted: the right kind, the sent state and a readable
// token. A mismatch row therefore fails because of the field it names. Designated initializers
// must follow declaration order, so moving a member here means reordering the rows as well.
struct CredentialCase {
  const char* intent;
  bool isAppleID = true;
  std::optional<std::string> state = sent;
  std::optional<std::string> token = "eyJ.a.b";
  // Here = {} leaves the optional without a value, meaning no components came back and the reply
  // has no fullName key. PersonNameComponents{} is a value with no parts set, and yields fullName
  // "".
  std::optional<PersonNameComponents> fullName = {};
  Json expected;
};

TEST(SignInReply, CredentialTable) {
  const PersonNameComponents mary{.givenName = "Mary", .familyName = "Jones"};
  // Has parts set, yet formats to "". This separates "nothing to show" from "no components": the
  // key must still appear.
  const PersonNameComponents unshown{.namePrefix = "Dr.", .nameSuffix = "PhD", .nickname = "Molly"};
  const CredentialCase cases[] = {
      {.intent = "no name components: exactly provider and token", .expected = success("eyJ.a.b")},
      {.intent = "name components: fullName as well",
       .fullName = mary,
       .expected = success("eyJ.a.b", "Mary Jones")},
      {.intent = "empty name components still give the key",
       .fullName = PersonNameComponents{},
       .expected = success("eyJ.a.b", "")},
      {.intent = "components the default style does not show give the key with \"\"",
       .token = "t",
       .fullName = unshown,
       .expected = success("t", "")},
      {.intent = "token text beyond ASCII passes as it is",
       .token = "t\xC3\xA4/\xF0\x9F\x8D\x8E",
       .expected = success("t\xC3\xA4/\xF0\x9F\x8D\x8E")},
      {.intent = "an empty token is still text", .token = "", .expected = success("")},
      {.intent = "another kind of credential",
       .isAppleID = false,
       .fullName = mary,
       .expected = mismatch},
      {.intent = "state missing", .state = std::nullopt, .expected = mismatch},
      {.intent = "state differing only in letter case",
       .state = "6f9619ff-8b86-4011-b42d-00c04fc964ff",
       .expected = mismatch},
      {.intent = "state of another request",
       .state = "0D1C6B4A-2E6F-4B7C-9A0E-6B7E1D2C3F40",
       .expected = mismatch},
      {.intent = "empty state", .state = "", .expected = mismatch},
      {.intent = "state with trailing space",
       .state = std::string(sent) + " ",
       .expected = mismatch},
      {.intent = "token missing", .token = std::nullopt, .fullName = mary, .expected = mismatch},
      {.intent = "token byte that is never UTF-8", .token = "eyJ\xFF", .expected = mismatch},
      {.intent = "token with an overlong encoding of /", .token = "\xC0\xAF", .expected = mismatch},
      {.intent = "token with an encoded surrogate", .token = "\xED\xA0\x80", .expected = mismatch},
      {.intent = "token cut inside a sequence", .token = "abc\xE2\x82", .expected = mismatch},
      {.intent = "token past U+10FFFF", .token = "\xF4\x90\x80\x80", .expected = mismatch},
  };
  for (const CredentialCase& row : cases) {
    SCOPED_TRACE(row.intent);
    // Filled by position: state and token have the same type, so swapping them would still compile
    // and only the expectations would notice.
    AuthorizationCredential credential{row.isAppleID, row.state, row.token, row.fullName};
    EXPECT_EQ(signInReply(credential, sent, names), row.expected);
  }
}

// success() adds provider before token and fullName last, but the text comes out in alphabetical
// key order. The slash is escaped too: the token eyJ/x is written as eyJ\/x, the backslash being
// literal inside the raw string.
TEST(SignInReply, SuccessIsWrittenWithFullNameFirst) {
  AuthorizationCredential credential{
      .isAppleID = true,
      .state = sent,
      .identityToken = "eyJ/x",
      .fullName = PersonNameComponents{.givenName = "Mary", .familyName = "Jones"}};
  EXPECT_EQ(serializeReply(signInReply(credential, sent, names)),
            R"({"fullName":"Mary Jones","provider":"apple","token":"eyJ\/x"})");
}

struct ErrorCase {
  const char* domain;
  std::int64_t code;
  Json expected;
};

// Only the exact domain together with code 1001 counts as a cancellation. The other rows each miss
// by a little: a neighbouring code such as 1000 or 1002, the negative -1001, or code 1001 under a
// foreign, lowercased or empty domain.
TEST(SignInReply, ErrorTable) {
  const char* authorization = "com.apple.AuthenticationServices.AuthorizationError";
  const char* lowercased = "com.apple.authenticationservices.authorizationerror";
  const ErrorCase cases[] = {
      // The user cancelled the sheet.
      {.domain = authorization, .code = 1001, .expected = cancelled},
      {.domain = authorization, .code = 1000, .expected = couldNotFinish},
      {.domain = authorization, .code = 1002, .expected = couldNotFinish},
      {.domain = authorization, .code = 1003, .expected = couldNotFinish},
      {.domain = authorization, .code = 1004, .expected = couldNotFinish},
      {.domain = authorization, .code = 0, .expected = couldNotFinish},
      {.domain = authorization, .code = -1001, .expected = couldNotFinish},
      {.domain = "NSCocoaErrorDomain", .code = 1001, .expected = couldNotFinish},
      {.domain = lowercased, .code = 1001, .expected = couldNotFinish},
      {.domain = "", .code = 1001, .expected = couldNotFinish},
  };
  for (const ErrorCase& row : cases) {
    SCOPED_TRACE(std::string(row.domain) + " " + std::to_string(row.code));
    EXPECT_EQ(signInErrorReply({row.domain, row.code}), row.expected);
  }
}

// Compared as text to fix the exact bytes: a single key holding the boolean true, not a string or
// a number.
TEST(SignInReply, ClosingTheWindowIsACancellation) {
  EXPECT_EQ(serializeReply(windowClosedReply()), R"({"cancelled":true})");
}

}  // namespace
}  // namespace tavori
