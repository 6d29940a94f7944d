// The sign-in flow's platform port: the anchor window and the Apple ID authorization, and the
// plain values that cross it. Everything the flow decides depends on these values alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/signin/person_name_formatter.h"

namespace tavori {

/// How the anchor window is made. The numbers are the platform's raw values.
struct SignInWindow {
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  Rect contentRect{0, 0, 420, 180};
  /// Titled (1) and closable (2).
  unsigned styleMask = 3;
  /// Buffered.
  unsigned backing = 2;
  bool deferred = false;
  /// Empty until the flow starts.
  std::string title;
};

enum class AuthorizationScope { fullName, email };

/// An Apple ID authorization request.
struct AppleIDRequest {
  std::vector<AuthorizationScope> requestedScopes;
  /// Echoed back in the credential; binds the answer to this run.
  std::string state;
};

/// The credential of a completed authorization. The platform's credential also carries the
/// user identifier and e-mail address; they are left out here so that no reply can leak them.
struct AuthorizationCredential {
  /// Only an Apple ID credential signs the user in; other kinds (a saved password) do not.
  bool isAppleID = false;
  /// The state as the system echoes it; absent when it echoes none.
  std::optional<std::string> state;
  /// The identity token's bytes, which are not necessarily text.
  std::optional<std::string> identityToken;
  /// Given only when the user shared a name, and only on the first sign-in.
  std::optional<PersonNameComponents> fullName;
};

/// A failed authorization, as the platform's error domain and code.
struct AuthorizationError {
  std::string domain;
  std::int64_t code = 0;
};

inline constexpr const char* authorizationErrorDomain =
    "com.apple.AuthenticationServices.AuthorizationError";

/// The codes of `authorizationErrorDomain` that this program names.
namespace authorizationErrorCode {
inline constexpr std::int64_t unknown = 1000;
inline constexpr std::int64_t canceled = 1001;
inline constexpr std::int64_t invalidResponse = 1002;
inline constexpr std::int64_t notHandled = 1003;
inline constexpr std::int64_t failed = 1004;
}  // namespace authorizationErrorCode

/// Told how an authorization ended: exactly one of the two, once, on the main thread.
struct AuthorizationDelegate {
  virtual ~AuthorizationDelegate() = default;
  virtual void didCompleteWithAuthorization(const AuthorizationCredential& credential) = 0;
  virtual void didCompleteWithError(const AuthorizationError& error) = 0;
};

/// Told, on the main thread, that the user is closing the anchor window.
struct WindowDelegate {
  virtual ~WindowDelegate() = default;
  virtual void windowWillClose() = 0;
};

/// The anchor window of the system's sign-in sheet and the authorization shown over it.
/// Abstract so the flow runs against a fake in tests; the Linux implementation is
/// linux_platform::WebSignInPlatform, which runs Apple's web flow in the system browser.
/// Delegates are held by reference and must live until the process ends.
struct SignInPlatform {
  virtual ~SignInPlatform() = default;
  /// Makes the run's one anchor window as `window` describes it, not yet shown.
  virtual void makeWindow(const SignInWindow& window) = 0;
  /// Closing the window calls `delegate.windowWillClose()`.
  virtual void setWindowDelegate(WindowDelegate& delegate) = 0;
  virtual void setWindowTitle(const std::string& title) = 0;
  virtual void centerWindow() = 0;
  /// Shows the window in front of all others and gives it the keyboard.
  virtual void makeWindowKeyAndOrderFront() = 0;
  /// Shows the system's sheet for `request` over the anchor window and returns at once. Later
  /// calls exactly one method of `delegate`, on the main thread; never, if the user neither
  /// answers nor closes the window.
  virtual void performAppleIDRequest(const AppleIDRequest& request,
                                     AuthorizationDelegate& delegate) = 0;
};

}  // namespace tavori
