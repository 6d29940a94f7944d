// The replies of the sign-in flow as pure functions of what the platform hands back.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "native/core/reply.h"
#include "fake_sign_in_platform.h"
#include "native/signin/apple_sign_in.h"

namespace tavori {
namespace {

// The state the request is taken to have sent. A credential has to return exactly this text,
// letter case included.
constexpr const char* sent = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
const Json mismatch = Json{{"error", "Apple did not return a matching sign-in response."}};
// Written out byte by byte: the apostrophe is U+2019, not an ASCII quote.
const Json couldNotFinish = Json{{"error",
    "Apple sign-in couldn\xE2\x80\x99t finish. Check your Apple Account in System Settings, then "
    "try again."}};
const Json cancelled = Json{{"cancelled", true}};
// Passed to signInReply in the credential tests, where the given name Mary and the family name
// Jones come out as "Mary Jones".
const testing::FakeSignInPlatform names;

Json success(const std::string& token) { return Json{{"provider", "apple"}, {"token", token}}; }

// Adds the key even when the name is empty, so a reply with "" differs from one without fullName.
Json success(const std::string& token, const std::string& fullName) {
  Json reply = success(token);
  reply["fullName"] = fullName;
  return reply;
}

// An empty optional means that the platform supplied nothing, which is not the same as empty text.
// An empty token succeeds while a missing one is a mismatch, and empty name components still
// produce the fullName key.
struct CredentialCase {
  const char* intent;
  bool isAppleID;
  std::optional<std::string> state;
  // Holds raw bytes, which need not be valid UTF-8.
  std::optional<std::string> token;
  std::optional<PersonNameComponents> fullName;
  Json expected;
};

// Success takes three things together: an Apple ID credential, the exact state and a token that is
// valid UTF-8. The rows that expect a mismatch each break one of them and leave the other two
// good, so a dropped check shows up in its own row. A failure gives the same reply whichever check
// failed.
TEST(SignInReply, CredentialTable) {
  const PersonNameComponents mary{.givenName = "Mary", .familyName = "Jones"};
  const CredentialCase cases[] = {
      {"no name components: exactly provider and token", true, sent, "eyJ.a.b", std::nullopt,
       success("eyJ.a.b")},
      {"name components: fullName as well", true, sent, "eyJ.a.b", mary,
       success("eyJ.a.b", "Mary Jones")},
      {"empty name components still give the key", true, sent, "eyJ.a.b", PersonNameComponents{},
       success("eyJ.a.b", "")},
      {"components the default style does not show give the key with \"\"", true, sent, "t",
       PersonNameComponents{.namePrefix = "Dr.", .nameSuffix = "PhD", .nickname = "Molly"},
       success("t", "")},
      {"token text beyond ASCII passes as it is", true, sent, "t\xC3\xA4/\xF0\x9F\x8D\x8E",
       std::nullopt, success("t\xC3\xA4/\xF0\x9F\x8D\x8E")},
      {"an empty token is still text", true, sent, "", std::nullopt, success("")},
      {"another kind of credential", false, sent, "eyJ.a.b", mary, mismatch},
      {"state missing", true, std::nullopt, "eyJ.a.b", std::nullopt, mismatch},
      {"state differing only in letter case", true, "6f9619ff-8b86-4011-b42d-00c04fc964ff",
       "eyJ.a.b", std::nullopt, mismatch},
      {"state of another request", true, "0D1C6B4A-2E6F-4B7C-9A0E-6B7E1D2C3F40", "eyJ.a.b",
       std::nullopt, mismatch},
      {"empty state", true, "", "eyJ.a.b", std::nullopt, mismatch},
      {"state with trailing space", true, std::string(sent) + " ", "eyJ.a.b", std::nullopt,
       mismatch},
      {"token missing", true, sent, std::nullopt, mary, mismatch},
      {"token byte that is never UTF-8", true, sent, "eyJ\xFF", std::nullopt, mismatch},
      {"token with an overlong encoding of /", true, sent, "\xC0\xAF", std::nullopt, mismatch},
      {"token with an encoded surrogate", true, sent, "\xED\xA0\x80", std::nullopt, mismatch},
      {"token cut inside a sequence", true, sent, "abc\xE2\x82", std::nullopt, mismatch},
      {"token past U+10FFFF", true, sent, "\xF4\x90\x80\x80", std::nullopt, mismatch},
  };
  for (const CredentialCase& row : cases) {
    SCOPED_TRACE(row.intent);
    // The values are filled in by position, so the order of the members in AuthorizationCredential
    // matters here.
    AuthorizationCredential credential{row.isAppleID, row.state, row.token, row.fullName};
    // This compares JSON values, where key order plays no part; the next test covers the written
    // bytes.
    EXPECT_EQ(signInReply(credential, sent, names), row.expected);
  }
}

// Keys are written in byte order, so fullName comes before provider and token although success()
// adds it last. The slash in the token is escaped, which the table cannot show.
TEST(SignInReply, SuccessIsWrittenWithFullNameFirst) {
  AuthorizationCredential credential{true, sent, "eyJ/x",
                                     PersonNameComponents{.givenName = "Mary", .familyName = "Jones"}};
  EXPECT_EQ(serializeReply(signInReply(credential, sent, names)),
            R"({"fullName":"Mary Jones","provider":"apple","token":"eyJ\/x"})");
}

struct ErrorCase {
  const char* domain;
  std::int64_t code;
  Json expected;
};

// Domain and code have to match together for a cancellation. Code 1001 in another domain, in the
// same domain spelled in lower case or in an empty one is an ordinary failure, and so is -1001 in
// the right domain.
TEST(SignInReply, ErrorTable) {
  const char* authorization = "com.apple.AuthenticationServices.AuthorizationError";
  const ErrorCase cases[] = {
      {authorization, 1001, cancelled},  // the user cancelled the sheet
      {authorization, 1000, couldNotFinish},
      {authorization, 1002, couldNotFinish},
      {authorization, 1003, couldNotFinish},
      {authorization, 1004, couldNotFinish},
      {authorization, 0, couldNotFinish},
      {authorization, -1001, couldNotFinish},
      {"NSCocoaErrorDomain", 1001, couldNotFinish},
      {"com.apple.authenticationservices.authorizationerror", 1001, couldNotFinish},
      {"", 1001, couldNotFinish},
  };
  for (const ErrorCase& row : cases) {
    // The rows have no intent text, so domain and code identify a failing one, for example
    // "NSCocoaErrorDomain 1001".
    SCOPED_TRACE(std::string(row.domain) + " " + std::to_string(row.code));
    EXPECT_EQ(signInErrorReply({row.domain, row.code}), row.expected);
  }
}

// Closing the window gives the same reply as code 1001 in the table, so a caller cannot tell the
// two apart.
TEST(SignInReply, ClosingTheWindowIsACancellation) {
  EXPECT_EQ(serializeReply(windowClosedReply()), R"({"cancelled":true})");
}

}  // namespace
}  // namespace tavori
