// The sign-in platform of the Linux helper. There is no system sign-in sheet here, so the
// authorization is simulated, like the privacy authority: the "signin" member of the platform
// state file prepares what the system and the user will do with the next request.
//
//   {"signin": {"credential": {"appleID": true, "state": "sent",
//                              "identityToken": "eyJraWQiOi...",
//                              "fullName": {"givenName": "Mary", "familyName": "Jones"}}}}
//   {"signin": {"error": {"domain": "com.apple.AuthenticationServices.AuthorizationError",
//                         "code": 1001}}}
//   {"signin": {"closeWindow": true}}
//
// A credential: "appleID" true for an Apple ID credential (anything else is another kind);
// "state" "sent" echoes the state of the request, any other string is echoed as it is, null or
// absent echoes none; the token is "identityToken" as UTF-8 text, else the bytes of
// "identityTokenBase64" (standard alphabet, padded), else absent; "fullName" is an object of
// name components ("namePrefix", "givenName", "middleName", "familyName", "nameSuffix",
// "nickname"; each a string or absent), else absent. An error: a string "domain" and an integer
// "code". "closeWindow": the user closes the anchor window. The first well-formed one of
// "credential", "error" and "closeWindow" decides; without any, as without the file, the
// request cannot be handled (code 1003 of the authorization domain). The file is only read.
#pragma once

#include <string_view>
#include <variant>

#include "native/core/json.h"
#include "native/core/ports.h"
#include "native/signin/sign_in_platform.h"

namespace tavori::linux_platform {

/// The user closes the anchor window while the sheet is up.
struct WindowClosed {};

using SignInOutcome = std::variant<AuthorizationCredential, AuthorizationError, WindowClosed>;

/// The outcome `platformState` prepares for a request sent with `sentState`.
SignInOutcome preparedSignInOutcome(const Json& platformState, std::string_view sentState);

class StateSignInPlatform : public SignInPlatform {
 public:
  /// Outcomes are delivered through `application`'s main queue.
  explicit StateSignInPlatform(Application& application) : application_(application) {}

  /// There is no desktop session to draw in: the window is never shown.
  void makeWindow(const SignInWindow&) override {}
  void setWindowDelegate(WindowDelegate& delegate) override { windowDelegate_ = &delegate; }
  void setWindowTitle(const std::string&) override {}
  void centerWindow() override {}
  void makeWindowKeyAndOrderFront() override {}
  /// Reads the prepared outcome now and delivers it on the main thread once the task that
  /// called this (the flow's start) has returned, as the sheet answers after it is shown.
  void performAppleIDRequest(const AppleIDRequest& request,
                             AuthorizationDelegate& delegate) override;

 private:
  Application& application_;
  WindowDelegate* windowDelegate_ = nullptr;
};

}  // namespace tavori::linux_platform
