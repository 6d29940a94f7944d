// An in-memory sign-in platform and application for the flow's tests. Records every call in
// one list, so a test sees the order across both ports, and lets the test play the system's part.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/core/ports.h"
#include "native/signin/sign_in_platform.h"

namespace tavori::testing {

class FakeSignInPlatform : public SignInPlatform, public Application {
 public:
  std::vector<std::string> calls;
  std::optional<SignInWindow> window;
  WindowDelegate* windowDelegate = nullptr;
  std::optional<AppleIDRequest> request;
  AuthorizationDelegate* authorizationDelegate = nullptr;
  std::vector<std::function<void()>> posted;

  void makeWindow(const SignInWindow& made) override {
    calls.push_back("makeWindow");
    window = made;
  }
  void setWindowDelegate(WindowDelegate& delegate) override {
    calls.push_back("setWindowDelegate");
    windowDelegate = &delegate;
  }
  void setWindowTitle(const std::string& title) override {
    calls.push_back("setWindowTitle " + title);
  }
  void centerWindow() override { calls.push_back("centerWindow"); }
  void makeWindowKeyAndOrderFront() override { calls.push_back("makeWindowKeyAndOrderFront"); }
  void performAppleIDRequest(const AppleIDRequest& made, AuthorizationDelegate& delegate) override {
    calls.push_back("performAppleIDRequest");
    request = made;
    authorizationDelegate = &delegate;
  }

  void becomeAccessory() override { calls.push_back("becomeAccessory"); }
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  /// Runs the posted tasks, and those they post, until none is left.
  void run() override {
    while (!posted.empty()) {
      std::function<void()> task = std::move(posted.front());
      posted.erase(posted.begin());
      task();
    }
  }
  void activate() override { calls.push_back("activate"); }

  // The system's and the user's part, once the request is under way.
  void complete(const AuthorizationCredential& credential) {
    authorizationDelegate->didCompleteWithAuthorization(credential);
  }
  void fail(const AuthorizationError& error) { authorizationDelegate->didCompleteWithError(error); }
  void closeWindow() { windowDelegate->windowWillClose(); }
};

}  // namespace tavori::testing
