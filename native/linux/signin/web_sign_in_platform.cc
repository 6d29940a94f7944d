/*
 * Runs one sign-in request: it reads the settings, starts the listener, shows the window and then
 * opens the browser. The listener has to come first because its port is part of the state in the
 * page's URL. Results, failures and the window's closing reach their delegates through the
 * application's queue, not by a direct call.
 */
#include "native/linux/signin/web_sign_in_platform.h"

#include <optional>

#include "native/linux/signin/sign_in_settings.h"

namespace tavori::linux_platform {

WebSignInPlatform::WebSignInPlatform(Application& application, UrlOpener& opener,
                                     std::filesystem::path settingsFile)
    : application_(application), opener_(opener), settingsFile_(std::move(settingsFile)) {}

void WebSignInPlatform::performAppleIDRequest(const AppleIDRequest& request,
                                              AuthorizationDelegate& delegate) {
  auto notHandled = [&] {
    application_.post([&delegate] {
      delegate.didCompleteWithError(
          AuthorizationError{authorizationErrorDomain, authorizationErrorCode::notHandled});
    });
  };
  std::optional<SignInSettings> settings = readSignInSettings(settingsFile_);
  if (!settings) return notHandled();
  // The platform asks for both scopes whatever the request lists: the flow always asks for
  // both, and Apple's page takes them as one parameter.
  listener_ = LoopbackListener::start([this, &delegate](const RelayedOutcome& outcome) {
    // The outcome is captured by value, as the reference need not outlive the listener's call.
    application_.post([&delegate, outcome] {
      if (const auto* credential = std::get_if<AuthorizationCredential>(&outcome))
        delegate.didCompleteWithAuthorization(*credential);
      else if (const auto* error = std::get_if<AuthorizationError>(&outcome))
        delegate.didCompleteWithError(*error);
    });
  });
  if (!listener_) return notHandled();
  window_ = AnchorWindow::show(title_, [this] {
    application_.post([this] {
      // The delegate is looked up when the task runs, so one set after the window appeared is
      // still told.
      if (windowDelegate_) windowDelegate_->windowWillClose();
    });
  });
  if (!window_) {
    listener_.reset();
    return notHandled();
  }
  opener_.open(authorizeUrl(*settings, wireState(listener_->port(), request.state)));
}

}  // namespace tavori::linux_platform
