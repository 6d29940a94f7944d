#include "native/desktop/desktop.h"

namespace tavori::desktop {

std::unique_ptr<SignInPlatform> openSignInPlatform(Application&) { return nullptr; }

}  // namespace tavori::desktop
