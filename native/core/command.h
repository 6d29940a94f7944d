// What every command gives the dispatcher: its reply object, or the failure that stopped it.
// Commands compute; only the dispatcher turns a failure into the error reply, and only the reply
// writer writes.
#pragma once

#include <string>

#include "common/expected.h"
#include "native/core/json.h"

namespace tavori {

/// A command that could not answer, with the sentence of its error reply.
struct CommandFailure {
  std::string message;
};

using CommandResult = Expected<Json, CommandFailure>;

}  // namespace tavori
