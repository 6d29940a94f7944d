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

constexpr const char* sent = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
const Json mismatch = Json{{"error", "Apple did not return a matching sign-in response."}};
// Written out byte by byte: the apostrophe is U+2019, not an ASCII quote.
const Json couldNotFinish = Json{
    {"error",
     "Apple sign-in couldn\xE2\x80\x99t finish. Check your Apple Account in System Settings, then "
     "try again."}};
using testing::cancelled;
const testing::FakeSignInPlatform names;

Json success(const std::string& token) { return Json{{"provider", "apple"}, {"token", token}}; }

Json success(const std::string& token, const std::string& fullName) {
  Json reply = success(token);
  reply["fullName"] = fullName;
  return reply;
}

struct CredentialCase {
  const char* intent;
  bool isAppleID;
  std::optional<std::string> state;
  std::optional<std::string> token;
  std::optional<PersonNameComponents> fullName;
  Json expected;
};

TEST(SignInReply, CredentialTable) {
  const PersonNameComponents mary{.givenName = "Mary", .familyName = "Jones"};
  const CredentialCase cases[] = {
      {.intent = "no name components: exactly provider and token",
       .isAppleID = true,
       .state = sent,
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = success("eyJ.a.b")},
      {.intent = "name components: fullName as well",
       .isAppleID = true,
       .state = sent,
       .token = "eyJ.a.b",
       .fullName = mary,
       .expected = success("eyJ.a.b", "Mary Jones")},
      {.intent = "empty name components still give the key",
       .isAppleID = true,
       .state = sent,
       .token = "eyJ.a.b",
       .fullName = PersonNameComponents{},
       .expected = success("eyJ.a.b", "")},
      {.intent = "components the default style does not show give the key with \"\"",
       .isAppleID = true,
       .state = sent,
       .token = "t",
       .fullName =
           PersonNameComponents{.namePrefix = "Dr.", .nameSuffix = "PhD", .nickname = "Molly"},
       .expected = success("t", "")},
      {.intent = "token text beyond ASCII passes as it is",
       .isAppleID = true,
       .state = sent,
       .token = "t\xC3\xA4/\xF0\x9F\x8D\x8E",
       .fullName = std::nullopt,
       .expected = success("t\xC3\xA4/\xF0\x9F\x8D\x8E")},
      {.intent = "an empty token is still text",
       .isAppleID = true,
       .state = sent,
       .token = "",
       .fullName = std::nullopt,
       .expected = success("")},
      {.intent = "another kind of credential",
       .isAppleID = false,
       .state = sent,
       .token = "eyJ.a.b",
       .fullName = mary,
       .expected = mismatch},
      {.intent = "state missing",
       .isAppleID = true,
       .state = std::nullopt,
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "state differing only in letter case",
       .isAppleID = true,
       .state = "6f9619ff-8b86-4011-b42d-00c04fc964ff",
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "state of another request",
       .isAppleID = true,
       .state = "0D1C6B4A-2E6F-4B7C-9A0E-6B7E1D2C3F40",
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "empty state",
       .isAppleID = true,
       .state = "",
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "state with trailing space",
       .isAppleID = true,
       .state = std::string(sent) + " ",
       .token = "eyJ.a.b",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "token missing",
       .isAppleID = true,
       .state = sent,
       .token = std::nullopt,
       .fullName = mary,
       .expected = mismatch},
      {.intent = "token byte that is never UTF-8",
       .isAppleID = true,
       .state = sent,
       .token = "eyJ\xFF",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "token with an overlong encoding of /",
       .isAppleID = true,
       .state = sent,
       .token = "\xC0\xAF",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "token with an encoded surrogate",
       .isAppleID = true,
       .state = sent,
       .token = "\xED\xA0\x80",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "token cut inside a sequence",
       .isAppleID = true,
       .state = sent,
       .token = "abc\xE2\x82",
       .fullName = std::nullopt,
       .expected = mismatch},
      {.intent = "token past U+10FFFF",
       .isAppleID = true,
       .state = sent,
       .token = "\xF4\x90\x80\x80",
       .fullName = std::nullopt,
       .expected = mismatch},
  };
  for (const CredentialCase& row : cases) {
    SCOPED_TRACE(row.intent);
    AuthorizationCredential credential{row.isAppleID, row.state, row.token, row.fullName};
    EXPECT_EQ(signInReply(credential, sent, names), row.expected);
  }
}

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

TEST(SignInReply, ErrorTable) {
  const char* authorization = "com.apple.AuthenticationServices.AuthorizationError";
  const ErrorCase cases[] = {
      {.domain = authorization,
       .code = 1001,
       .expected = cancelled},  // the user cancelled the sheet
      {.domain = authorization, .code = 1000, .expected = couldNotFinish},
      {.domain = authorization, .code = 1002, .expected = couldNotFinish},
      {.domain = authorization, .code = 1003, .expected = couldNotFinish},
      {.domain = authorization, .code = 1004, .expected = couldNotFinish},
      {.domain = authorization, .code = 0, .expected = couldNotFinish},
      {.domain = authorization, .code = -1001, .expected = couldNotFinish},
      {.domain = "NSCocoaErrorDomain", .code = 1001, .expected = couldNotFinish},
      {.domain = "com.apple.authenticationservices.authorizationerror",
       .code = 1001,
       .expected = couldNotFinish},
      {.domain = "", .code = 1001, .expected = couldNotFinish},
  };
  for (const ErrorCase& row : cases) {
    SCOPED_TRACE(std::string(row.domain) + " " + std::to_string(row.code));
    EXPECT_EQ(signInErrorReply({row.domain, row.code}), row.expected);
  }
}

TEST(SignInReply, ClosingTheWindowIsACancellation) {
  EXPECT_EQ(serializeReply(windowClosedReply()), R"({"cancelled":true})");
}

}  // namespace
}  // namespace tavori
