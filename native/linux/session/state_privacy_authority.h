// The privacy authority of the simulated platform, kept in the "privacy" member of the platform
// state file:
//
//   {"privacy": {"contacts": {"status": 0, "prompt": "allow"},
//                "calendar": {"status": 3}}}
//
// "status" is the platform's raw authorization value; a missing file, member or status, or one
// that is not an integer, is 0 (never asked). A request shows the prompt only while the status
// is 0; "prompt" is the answer the user gives: "allow" records 3, "deny" records 2, and without
// an answer nothing is recorded. The decision is written back, as the platform records it.
#pragma once

#include <chrono>

#include "native/core/ports.h"

namespace tavori::linux_platform {

class StatePrivacyAuthority : public PrivacyAuthority {
 public:
  /// `promptDelay` is how long the simulated prompt stays up before the user answers.
  explicit StatePrivacyAuthority(
      std::chrono::milliseconds promptDelay = std::chrono::milliseconds(30))
      : promptDelay_(promptDelay) {}

  AuthorizationStatus status(PrivacyService service) override;
  void requestAccess(PrivacyService service, std::function<void()> completion) override;

 private:
  std::chrono::milliseconds promptDelay_;
};

}  // namespace tavori::linux_platform
