// "apple-signin": Sign in with Apple through the system's sheet.
#pragma once

#include "native/core/helper.h"

namespace tavori {

/// Creates the flow, keeps it in `helper.apple` and starts it; the flow replies later.
void startAppleSignIn(Helper& helper);

}  // namespace tavori
