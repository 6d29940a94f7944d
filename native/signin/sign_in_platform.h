// The sign-in flow's platform port.
#pragma once

namespace tavori {

struct SignInPlatform {
  virtual ~SignInPlatform() = default;
};

}  // namespace tavori
