/*
 * Plays back a prepared sign-in answer in place of a real authorization. performAppleIDRequest
 * reads the state file at once, lets preparedSignInOutcome reduce it to one variant value, and
 * posts a task that hands this value to the matching delegate method. Members that are missing or
 * malformed are passed over rather than reported, down to the fixed notHandled error.
 */
#include "native/linux/session/state_sign_in.h"

#include <optional>
#include <string>

#include "common/encoding.h"
#include "native/linux/linux_platform.h"
#include "native/linux/session/platform_state.h"

namespace tavori::linux_platform {

namespace {

std::string stringOr(const Json& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  return value ? *value : std::string();
}

AuthorizationCredential credentialFrom(const Json& prepared, std::string_view sentState) {
  AuthorizationCredential credential;
  credential.isAppleID = flag(prepared, "appleID");
  // With "sent" the credential carries the request's own state, so a request sent with "abc" gets
  // "abc" back; without a string here the field keeps its default.
  if (const std::string* state = stringMember(prepared, "state"))
    credential.state = *state == "sent" ? std::string(sentState) : *state;
  // The plain text wins when both token members are strings; the Base64 one is then not looked at.
  if (const std::string* token = stringMember(prepared, "identityToken"))
    credential.identityToken = *token;
  else if (const std::string* encoded = stringMember(prepared, "identityTokenBase64"))
    credential.identityToken = decodeBase64(*encoded);
  const Json* name = member(prepared, "fullName");
  if (name && name->is_object()) {
    credential.fullName = PersonNameComponents{
        .namePrefix = stringOr(*name, "namePrefix"),
        .givenName = stringOr(*name, "givenName"),
        .middleName = stringOr(*name, "middleName"),
        .familyName = stringOr(*name, "familyName"),
        .nameSuffix = stringOr(*name, "nameSuffix"),
        .nickname = stringOr(*name, "nickname"),
    };
  }
  return credential;
}

std::optional<AuthorizationError> errorFrom(const Json& prepared) {
  const std::string* domain = stringMember(prepared, "domain");
  const Json* code = member(prepared, "code");
  std::optional<std::int64_t> number = code ? wholeInteger(*code) : std::nullopt;
  // Half an error counts as none, so the caller goes on to "closeWindow".
  if (!domain || !number) return std::nullopt;
  return AuthorizationError{*domain, *number};
}

}  // namespace

SignInOutcome preparedSignInOutcome(const Json& platformState, std::string_view sentState) {
  const Json* signin = member(platformState, "signin");
  // A member of the wrong shape does not end the search: {"credential": 5, "closeWindow": true}
  // gives WindowClosed.
  if (signin) {
    const Json* credential = member(*signin, "credential");
    if (credential && credential->is_object()) return credentialFrom(*credential, sentState);
    if (const Json* error = member(*signin, "error")) {
      if (std::optional<AuthorizationError> prepared = errorFrom(*error)) return *prepared;
    }
    if (flag(*signin, "closeWindow")) return WindowClosed{};
  }
  // What the system answers when no provider can take the request.
  return AuthorizationError{authorizationErrorDomain, authorizationErrorCode::notHandled};
}

void StateSignInPlatform::performAppleIDRequest(const AppleIDRequest& request,
                                                AuthorizationDelegate& delegate) {
  // The task takes the outcome with it and not `request`, which need not outlive this call;
  // `delegate` and this object must live until the task has run.
  SignInOutcome outcome = preparedSignInOutcome(readPlatformState(), request.state);
  application_.post([this, &delegate, outcome = std::move(outcome)] {
    // WindowClosed matches neither type tested here and goes to the window delegate, or nowhere
    // when none was set.
    if (const auto* credential = std::get_if<AuthorizationCredential>(&outcome))
      delegate.didCompleteWithAuthorization(*credential);
    else if (const auto* error = std::get_if<AuthorizationError>(&outcome))
      delegate.didCompleteWithError(*error);
    else if (windowDelegate_) windowDelegate_->windowWillClose();
  });
}

// The platform keeps a reference to `application`, which must outlive it.
std::unique_ptr<SignInPlatform> openSignInPlatform(Application& application) {
  return std::make_unique<StateSignInPlatform>(application);
}

}  // namespace tavori::linux_platform
