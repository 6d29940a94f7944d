// The sign-in platform of the Linux helper: Apple's web flow. Linux has no sign-in sheet, but
// Apple offers the same authorization on the web:
//
//   1. the anchor window shows (anchor_window.h), and a listener starts on 127.0.0.1 on a port
//      the system picks (loopback_listener.h);
//   2. the authorization page opens in the system browser, asking for a code and an identity
//      token with the name and e-mail scopes, the state being "<port>.<the flow's state>";
//   3. Apple posts its answer as a form to the product's https return page (signin-relay/),
//      which reads the port from the state and hands the form on to
//      http://127.0.0.1:<port>/apple-signin;
//   4. the listener turns the post into the port's credential or error (relayed_post.h),
//      answers the browser with a page saying it may go back, and the flow replies.
//
// The settings (Services ID, return page, endpoint) come from the bundle (sign_in_settings.h).
// Without them, a desktop session, a dialog tool or the HTTP library, the request cannot be
// handled: code 1003 of the authorization domain, as the system answers when no provider can
// take it.
#pragma once

#include <filesystem>
#include <memory>

#include "native/core/ports.h"
#include "native/linux/signin/anchor_window.h"
#include "native/linux/signin/loopback_listener.h"
#include "native/signin/sign_in_platform.h"

namespace tavori::linux_platform {

class WebSignInPlatform : public SignInPlatform {
 public:
  /// Outcomes are delivered through `application`'s main queue; the authorization page opens
  /// with `opener`. Settings are read from `settingsFile` when the request is performed.
  WebSignInPlatform(Application& application, UrlOpener& opener,
                    std::filesystem::path settingsFile);

  /// The window's size is the tool's; it is shown with the request, once everything the
  /// request needs is there, so no window is left up for a request that cannot be made.
  void makeWindow(const SignInWindow&) override {}
  void setWindowDelegate(WindowDelegate& delegate) override { windowDelegate_ = &delegate; }
  void setWindowTitle(const std::string& title) override { title_ = title; }
  /// The desktop's window manager centres a dialog and puts it in front.
  void centerWindow() override {}
  void makeWindowKeyAndOrderFront() override {}
  void performAppleIDRequest(const AppleIDRequest& request,
                             AuthorizationDelegate& delegate) override;

 private:
  Application& application_;
  UrlOpener& opener_;
  std::filesystem::path settingsFile_;
  WindowDelegate* windowDelegate_ = nullptr;
  std::string title_;
  std::unique_ptr<LoopbackListener> listener_;
  std::unique_ptr<AnchorWindow> window_;
};

}  // namespace tavori::linux_platform
