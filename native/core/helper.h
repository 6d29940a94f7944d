// The helper's run: its shared state, the dispatcher, and the reply writer it ends in.
//
// One run answers one request: main fills a Helper, posts dispatch() to the main queue and runs
// the application. Every path ends in `finish`, which writes the single reply and exits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

struct CalendarStore;
struct ContactsStore;
struct SignInPlatform;
struct PersonNameFormatter;
class AppleSignIn;

/// The run's process-wide state. main sets every member once, before dispatch runs; commands
/// read it and never change it (but for `apple`).
struct Helper {
  /// The command word: the first program argument, or "" when there is none.
  std::string operation;
  /// The request object; the empty object when standard input held anything else.
  Json input = Json::object();

  Application* application = nullptr;
  PrivacyAuthority* privacy = nullptr;
  UrlOpener* opener = nullptr;
  /// The run's contacts store and calendar store, made at start for every command.
  ContactsStore* contacts = nullptr;
  CalendarStore* calendar = nullptr;
  /// The mirror works on a store of its own, made when it runs.
  std::function<std::unique_ptr<CalendarStore>()> openCalendarStore;
  /// The anchor window and the Apple ID authorization of the sign-in flow.
  SignInPlatform* signIn = nullptr;
  /// Writes a signed-in person's name as the platform does.
  const PersonNameFormatter* names = nullptr;
  /// The running sign-in flow, held alive until the process exits.
  std::shared_ptr<AppleSignIn> apple;

  /// Writes the one reply of the run. The program's writer ends the process and never returns;
  /// callers return right after calling it, so a test's recording writer works as well.
  std::function<void(const Json&)> finish;
};

/// Runs the command named by `helper.operation` on the main thread: replies at once, or starts
/// a permission request or the sign-in flow that replies later.
void dispatch(Helper& helper);

inline constexpr const char* unsupportedOperation = "Unsupported system operation";

}  // namespace tavori
