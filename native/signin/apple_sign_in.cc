#include "native/signin/apple_sign_in.h"

#include "native/core/reply.h"

namespace tavori {

// Not built yet: answers like an unknown command until it is.
void startAppleSignIn(Helper& helper) { helper.finish(errorReply(unsupportedOperation)); }

}  // namespace tavori
