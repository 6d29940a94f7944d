// Opens URLs with the desktop's handler: `xdg-open URL`, started directly (never through a
// shell, so no URL can become a command) and not waited for.
#pragma once

#include "native/core/ports.h"

namespace tavori::linux_platform {

class SpawnUrlOpener : public UrlOpener {
 public:
  /// Failures are silent: the caller replies as usual whether or not a window appears.
  void open(const std::string& url) override;
};

}  // namespace tavori::linux_platform
