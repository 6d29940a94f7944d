/*
 * Runs one sign-in from request to single reply. start() shows the window and sends the request;
 * the platform then calls back with a credential, an error or the closing of the window. Each
 * callback builds its JSON with a free function that needs no window or platform, and passes it to
 * reply(), which lets only the first through to finish_.
 */
#include "native/signin/apple_sign_in.h"

#include "common/encoding.h"
#include "common/random_uuid.h"
#include "native/core/reply.h"

namespace tavori {

Json signInReply(const AuthorizationCredential& credential, std::string_view sentState,
                 const PersonNameFormatter& names) {
  // The optionals are tested before they are dereferenced, so the order of these conditions
  // matters.
  if (!credential.isAppleID || !credential.state || *credential.state != sentState ||
      !credential.identityToken || !isUtf8(*credential.identityToken)) {
    return errorReply(signInMismatchMessage);
  }
  Json reply{{"provider", "apple"}, {"token", *credential.identityToken}};
  if (credential.fullName) reply["fullName"] = names.format(*credential.fullName);
  return reply;
}

Json signInErrorReply(const AuthorizationError& error) {
  // The domain is compared as well, because the same code number can mean something else in
  // another domain.
  if (error.domain == authorizationErrorDomain && error.code == authorizationErrorCode::canceled)
    return Json{{"cancelled", true}};
  return errorReply(signInFailedMessage);
}

Json windowClosedReply() { return Json{{"cancelled", true}}; }

AppleSignIn::AppleSignIn(SignInPlatform& platform, Application& application,
                         const PersonNameFormatter& names, Finish finish)
    : platform_(platform),
      application_(application),
      names_(names),
      finish_(std::move(finish)),
      state_(randomUuid().value_or("")) {
  platform_.makeWindow(window_);
}

void AppleSignIn::start() {
  if (state_.empty()) return reply(errorReply(signInFailedMessage));
  // Set before the window is shown, so that closing it is reported from the start.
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
  reply(signInReply(credential, state_, names_));
}

void AppleSignIn::didCompleteWithError(const AuthorizationError& error) {
  reply(signInErrorReply(error));
}

void AppleSignIn::windowWillClose() { reply(windowClosedReply()); }

void AppleSignIn::reply(const Json& value) {
  if (replied_) return;
  // Set before the call, so that a callback arriving while finish_ runs, such as the window
  // closing, finds the run already answered.
  replied_ = true;
  finish_(value);
}

std::shared_ptr<AppleSignIn> startAppleSignIn(SignInPlatform* platform, Application* application,
                                              const PersonNameFormatter* names,
                                              AppleSignIn::Finish finish) {
  if (!platform || !application || !names) {
    finish(errorReply(signInFailedMessage));
    return nullptr;
  }
  auto flow = std::make_shared<AppleSignIn>(*platform, *application, *names, std::move(finish));
  flow->start();
  // A flow returned here may have replied already: without a random state, start() replies before
  // it returns. Only missing ports give null.
  return flow;
}

}  // namespace tavori
