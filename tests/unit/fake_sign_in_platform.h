// An in-memory sign-in platform and application for the flow's tests. Records every call in
// one list, so a test sees the order across both ports, and lets the test play the system's part.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/app/platform.h"
#include "native/core/ports.h"
#include "native/signin/person_name_formatter.h"
#include "native/signin/sign_in_platform.h"

namespace tavori::testing {

/// Also a name formatter that joins the given, middle and family names with spaces, enough for
/// the flow's tests; the real formatter's rules are tested against the Linux one.
class FakeSignInPlatform : public SignInPlatform, public Application, public PersonNameFormatter {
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

  std::string format(const PersonNameComponents& name) const override {
    std::string text;
    for (const std::string* part : {&name.givenName, &name.middleName, &name.familyName}) {
      if (part->empty()) continue;
      if (!text.empty()) text += ' ';
      text += *part;
    }
    return text;
  }

  // The system's and the user's part, once the request is under way.
  void complete(const AuthorizationCredential& credential) {
    authorizationDelegate->didCompleteWithAuthorization(credential);
  }
  void fail(const AuthorizationError& error) { authorizationDelegate->didCompleteWithError(error); }
  void closeWindow() { windowDelegate->windowWillClose(); }
};

/// Gives a run's platform the sign-in fake as its sign-in platform, application and name
/// formatter at once: the platform owns each port on its own, so two of them forward.
inline FakeSignInPlatform& installSignIn(Platform& platform) {
  struct Application final : tavori::Application {
    explicit Application(FakeSignInPlatform& fake) : fake(fake) {}
    void becomeAccessory() override { fake.becomeAccessory(); }
    void post(std::function<void()> task) override { fake.post(std::move(task)); }
    void run() override { fake.run(); }
    void activate() override { fake.activate(); }
    FakeSignInPlatform& fake;
  };
  struct Names final : PersonNameFormatter {
    explicit Names(FakeSignInPlatform& fake) : fake(fake) {}
    std::string format(const PersonNameComponents& name) const override {
      return fake.format(name);
    }
    FakeSignInPlatform& fake;
  };
  auto fake = std::make_unique<FakeSignInPlatform>();
  FakeSignInPlatform& installed = *fake;
  platform.application = std::make_unique<Application>(installed);
  platform.names = std::make_unique<Names>(installed);
  platform.signIn = std::move(fake);
  return installed;
}

}  // namespace tavori::testing
