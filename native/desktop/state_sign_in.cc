/*
 * Answers sign-in requests from prepared JSON platform state. Each request reads that state
 * afresh, turns its "signin" object into a credential, an error or a closed window, and posts a
 * task that reports the outcome. The delegates are therefore called from the application's task
 * and not from inside the request.
 */
#include "native/desktop/state_sign_in.h"

#include <optional>
#include <string>

#include "native/desktop/desktop.h"
#include "native/desktop/platform_state.h"

namespace tavori::desktop {

namespace {

// Gives -1 for '=' as for other characters outside the alphabet, so padding has to be cut off
// before decoding.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The bytes of padded standard base64 text; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" count as padding; a third stays in the text and makes the decoding fail.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      // The casts keep the low eight bits, so each shift only has to bring its byte to the bottom.
      bytes += static_cast<char>(bits >> 16);
      bytes += static_cast<char>(bits >> 8);
      bytes += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {  // one "=": two more bytes
    // Three characters carry 18 bits, two of them spare: "TWE=" gives 79236, and shifting by 10
    // and by 2 yields 'M' and 'a'. A count of 1 cannot occur, as the length is a multiple of four
    // and at most two characters are padding.
    bytes += static_cast<char>(bits >> 10);
    bytes += static_cast<char>(bits >> 2);
  } else if (count == 2) {  // "==": one more byte
    bytes += static_cast<char>(bits >> 4);
  }
  return bytes;
}

std::string stringOr(const Json& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  return value ? *value : std::string();
}

AuthorizationCredential credentialFrom(const Json& prepared, std::string_view sentState) {
  AuthorizationCredential credential;
  credential.isAppleID = flag(prepared, "appleID");
  // The word "sent" echoes the state of the request; other text is passed on as it stands, so a
  // mismatching state can be prepared too.
  if (const std::string* state = stringMember(prepared, "state"))
    credential.state = *state == "sent" ? std::string(sentState) : *state;
  // Plain text wins over the base64 form. Malformed base64 leaves the credential without a token
  // but does not reject it.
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

// An error needs both a domain and a whole-number code; with either absent the caller goes on to
// its next choice.
std::optional<AuthorizationError> errorFrom(const Json& prepared) {
  const std::string* domain = stringMember(prepared, "domain");
  const Json* code = member(prepared, "code");
  std::optional<std::int64_t> number = code ? wholeInteger(*code) : std::nullopt;
  if (!domain || !number) return std::nullopt;
  return AuthorizationError{*domain, *number};
}

}  // namespace

// The first usable entry wins: credential, then error, then "closeWindow". An incomplete error
// falls through to the later choices.
SignInOutcome preparedSignInOutcome(const Json& platformState, std::string_view sentState) {
  const Json* signin = member(platformState, "signin");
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
  SignInOutcome outcome = preparedSignInOutcome(readPlatformState(), request.state);
  // The task owns the outcome, but holds this object and the delegate by reference: both must
  // still exist when it runs.
  application_.post([this, &delegate, outcome = std::move(outcome)] {
    if (const auto* credential = std::get_if<AuthorizationCredential>(&outcome))
      delegate.didCompleteWithAuthorization(*credential);
    else if (const auto* error = std::get_if<AuthorizationError>(&outcome))
      delegate.didCompleteWithError(*error);
    else if (windowDelegate_)
      windowDelegate_->windowWillClose();
  });
}

std::unique_ptr<SignInPlatform> openSignInPlatform(Application& application) {
  return std::make_unique<StateSignInPlatform>(application);
}

}  // namespace tavori::desktop
