// One run of the helper: the request it answers, the platform it runs on, and how it replies.
//
// main fills a RunState, posts dispatch() to the main queue and runs the application. Every path
// ends in `finish`, which writes the single reply and exits.
#pragma once

#include <memory>
#include <string>

#include "native/app/platform.h"
#include "native/core/json.h"
#include "native/core/reply.h"

namespace tavori {

class AppleSignIn;

/// Set once by main before dispatch runs; commands read it and never change it (but for
/// `apple`).
struct RunState {
  /// The command word: the first program argument, or "" when there is none.
  std::string operation = {};
  /// The request object; the empty object when standard input held anything else.
  Json input = Json::object();
  Platform& platform;
  /// Where the one reply of the run goes. The program's output ends the process once the reply
  /// is complete and never returns; callers return right after ending it, so a test's recording
  /// output works as well.
  ReplyOutput& output;
  /// The running sign-in flow, held alive until the process exits.
  std::shared_ptr<AppleSignIn> apple = {};

  /// Writes `reply` as the whole reply of the run.
  void finish(const Json& reply) { tavori::finish(output, reply); }
};

}  // namespace tavori
