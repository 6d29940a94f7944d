// The framework's error codes and the helpers that build its errors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/expected.h"
#include "tamsel/tamsel.h"

namespace tamsel {

/// Codes of the framework's own domain (`errorDomain`). 1001 and 4007 are part of the public
/// interface; the others are documented in docs/update-framework.md for diagnostics.
enum class ErrorCode : std::int64_t {
  noUpdate = noUpdateError,  ///< the feed lists no release newer than the installed one
  invalidFeed = 1002,        ///< the feed is not a usable update feed
  staging = 2000,            ///< the staging folder or file could not be made
  download = 2001,           ///< the download could not be written to the staging file
  sizeMismatch = 3000,       ///< the archive's length differs from the feed's size
  signature = 3001,          ///< the archive's Ed25519 signature does not verify
  digestMismatch = 3002,     ///< the archive's SHA-256 differs from the feed's
  installation = 4005,       ///< the installation target could not be replaced
  installationCanceled = installationCanceledError,  ///< the update was already installed
  targetNotWritable = 4008,  ///< this user cannot replace the target: nothing was downloaded
  invalidSettings = 6000,    ///< the settings are missing, unreadable or incomplete
  invalidFeedURL = 6001,     ///< the feed URL is not an absolute http, https or file URL
};

inline Error frameworkError(ErrorCode code, std::string description) {
  return Error{errorDomain, static_cast<std::int64_t>(code), std::move(description)};
}

/// An error of the framework's domain whose description ends with the text of `errnoValue`.
Error frameworkError(ErrorCode code, const std::string& what, int errnoValue);

/// A value or the error that kept it from being made.
template <class T>
using Expected = tavori::Expected<T, Error>;

}  // namespace tamsel
