// "apple-signin": Sign in with Apple through the system's sheet.
//
// The flow puts up a small window of its own as the anchor of the system sheet, asks for an
// Apple ID authorization with the full-name and e-mail scopes and a fresh random state, and
// replies once: with the identity token, a cancellation, or an error. The token is passed on as
// text; it is neither decoded nor verified here. The reply never carries the e-mail address or
// the user identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "native/core/json.h"
#include "native/core/ports.h"
#include "native/signin/person_name_formatter.h"
#include "native/signin/sign_in_platform.h"

namespace tavori {

inline constexpr std::string_view signInWindowTitle = "Sign in to Tavori!";
/// The credential is not the answer to this run's request.
inline constexpr std::string_view signInMismatchMessage =
    "Apple did not return a matching sign-in response.";
/// Any failure but a cancellation. The apostrophe is U+2019.
inline constexpr std::string_view signInFailedMessage =
    "Apple sign-in couldn\u2019t finish. Check your Apple Account in System Settings, then try "
    "again.";

/// The reply to a completed authorization sent with `sentState`: {"provider": "apple",
/// "token": text}, with "fullName" added whenever the credential carries name components (even
/// when they format to ""). {"error": signInMismatchMessage} unless the credential is an Apple
/// ID credential whose state equals `sentState` exactly and whose token is well-formed UTF-8.
/// `names` writes the name components as "fullName".
Json signInReply(const AuthorizationCredential& credential, std::string_view sentState,
                 const PersonNameFormatter& names);

/// The reply to a failed authorization: {"cancelled": true} for the user's cancellation (code
/// 1001 of the authorization domain only), {"error": signInFailedMessage} for anything else.
Json signInErrorReply(const AuthorizationError& error);

/// The reply when the user closes the anchor window: {"cancelled": true}.
Json windowClosedReply();

/// One run of Sign in with Apple. It lives until the process ends (the helper holds it), since
/// the platform calls it back long after start() has returned. All of it runs on the main
/// thread.
class AppleSignIn final : public AuthorizationDelegate, public WindowDelegate {
 public:
  using Finish = std::function<void(const Json&)>;

  /// Makes the anchor window (not shown) and a fresh random state. `finish` writes the reply.
  AppleSignIn(SignInPlatform& platform, Application& application, const PersonNameFormatter& names,
              Finish finish);
  AppleSignIn(const AppleSignIn&) = delete;
  AppleSignIn& operator=(const AppleSignIn&) = delete;

  const SignInWindow& window() const { return window_; }
  /// The text form of a random UUID, sent with the request and expected back.
  const std::string& state() const { return state_; }

  /// Shows the window, brings the application to the front and performs the request; returns
  /// at once. Replies the failure at once, showing nothing, when no random state could be made:
  /// without one, the answer could not be tied to this run.
  void start();

  void didCompleteWithAuthorization(const AuthorizationCredential& credential) override;
  void didCompleteWithError(const AuthorizationError& error) override;
  void windowWillClose() override;

 private:
  /// The first outcome ends the run; a later one (the window closing as the sheet answers)
  /// must not reply again.
  void reply(const Json& value);

  SignInPlatform& platform_;
  Application& application_;
  const PersonNameFormatter& names_;
  Finish finish_;
  SignInWindow window_;
  std::string state_;
  bool replied_ = false;
};

/// Creates the flow and starts it; it replies later through `finish`, and the caller keeps it
/// alive until then. Without one of the ports it replies the failure at once and gives none.
std::shared_ptr<AppleSignIn> startAppleSignIn(SignInPlatform* platform, Application* application,
                                              const PersonNameFormatter* names,
                                              AppleSignIn::Finish finish);

}  // namespace tavori
