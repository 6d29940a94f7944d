#include "native/signin/apple_sign_in.h"

#include <unicode/utf8.h>

#include "native/core/reply.h"
#include "native/signin/random_uuid.h"

namespace tavori {

namespace {

/// True when `bytes` is well-formed UTF-8: no overlong forms, surrogates or values past
/// U+10FFFF, which the reply writer would refuse as well.
bool isUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

Json signInReply(const AuthorizationCredential& credential, std::string_view sentState) {
  if (!credential.isAppleID || !credential.state || *credential.state != sentState ||
      !credential.identityToken || !isUtf8(*credential.identityToken)) {
    return errorReply(signInMismatchMessage);
  }
  Json reply{{"provider", "apple"}, {"token", *credential.identityToken}};
  if (credential.fullName) reply["fullName"] = formatPersonName(*credential.fullName);
  return reply;
}

Json signInErrorReply(const AuthorizationError& error) {
  if (error.domain == authorizationErrorDomain && error.code == authorizationErrorCode::canceled)
    return Json{{"cancelled", true}};
  return errorReply(signInFailedMessage);
}

Json windowClosedReply() { return Json{{"cancelled", true}}; }

AppleSignIn::AppleSignIn(SignInPlatform& platform, Application& application, Finish finish)
    : platform_(platform),
      application_(application),
      finish_(std::move(finish)),
      state_(randomUuid().value_or("")) {
  platform_.makeWindow(window_);
}

void AppleSignIn::start() {
  if (state_.empty()) return reply(errorReply(signInFailedMessage));
  platform_.setWindowDelegate(*this);
  window_.title = signInWindowTitle;
  platform_.setWindowTitle(window_.title);
  platform_.centerWindow();
  platform_.makeWindowKeyAndOrderFront();
  // An accessory application is not brought forward by showing a window.
  application_.activate();
  // The state alone ties the answer to this run; no nonce is asked for.
  AppleIDRequest request{{AuthorizationScope::fullName, AuthorizationScope::email}, state_};
  platform_.performAppleIDRequest(request, *this);
}

void AppleSignIn::didCompleteWithAuthorization(const AuthorizationCredential& credential) {
  reply(signInReply(credential, state_));
}

void AppleSignIn::didCompleteWithError(const AuthorizationError& error) {
  reply(signInErrorReply(error));
}

void AppleSignIn::windowWillClose() { reply(windowClosedReply()); }

void AppleSignIn::reply(const Json& value) {
  if (replied_) return;
  replied_ = true;
  finish_(value);
}

void startAppleSignIn(Helper& helper) {
  if (!helper.signIn || !helper.application) return helper.finish(errorReply(signInFailedMessage));
  helper.apple = std::make_shared<AppleSignIn>(*helper.signIn, *helper.application, helper.finish);
  helper.apple->start();
}

}  // namespace tavori
