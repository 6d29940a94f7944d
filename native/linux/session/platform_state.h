// The simulated platform's state file: what the user answered (or will answer) to the system's
// prompts, kept where the real platform keeps its own records.
//
//   ${XDG_STATE_HOME:-$HOME/.local/state}/tavori-native/platform.json
//
// One JSON object; each simulated service reads its own member ("privacy").
#pragma once

#include <filesystem>
#include <functional>

#include "native/core/json.h"

namespace tavori::linux_platform {

/// Empty when the user has no home folder, and so no state at all.
std::filesystem::path platformStateFile();

/// The state file's object; the empty object when the file is missing, unreadable or malformed,
/// so a broken file never reads as a decision the user did not make. Only a regular file is
/// read: anything else in its place (a FIFO, a device) reads as unreadable, without waiting.
Json readPlatformState();

/// Reads the state, lets `change` edit it, and writes it back atomically, all under a lock, so
/// that concurrent runs never lose each other's decisions. A file that cannot be read, or does
/// not hold an object, is left as it is: writing it would lose the members it may hold. False
/// when the lock could not be taken or the new state could not be written.
bool updatePlatformState(const std::function<void(Json&)>& change);

}  // namespace tavori::linux_platform
