// The library's entry point: the controller wired to the host process.
#include <cstdlib>

#include "tamsel/tamsel.h"
#include "updater/controller.h"
#include "updater/curl_transport.h"
#include "updater/main_thread.h"

namespace tamsel {

std::unique_ptr<StandardUpdaterController> makeStandardUpdaterController(
    bool startingUpdater, std::shared_ptr<UpdaterDelegate> updaterDelegate, void* userDriverDelegate) {
  (void)userDriverDelegate;  // the controller's own user interface takes no delegate
  Environment environment{postToMainThread, std::make_shared<CurlTransport>(),
                          pathsFromEnvironment([](const char* name) { return std::getenv(name); })};
  auto controller = std::make_unique<UpdateController>(std::move(updaterDelegate), std::move(environment));
  if (startingUpdater) controller->updater().startUpdater(nullptr);
  return controller;
}

}  // namespace tamsel
