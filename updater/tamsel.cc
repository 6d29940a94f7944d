// The library's entry point: the controller wired to the host process.
#include <cstdlib>

#include "tamsel/tamsel.h"
#include "updater/controller.h"
#include "updater/curl_transport.h"
#include "updater/main_thread.h"

namespace tamsel {

namespace {

/// A controller of the host process. Everything the controller posts comes from its worker, and
/// the loop's wake-up can only be set up from the main thread, so the lease sets it up at once.
class HostedController final : public StandardUpdaterController {
 public:
  explicit HostedController(std::unique_ptr<UpdateController> controller)
      : controller_(std::move(controller)) {}
  HostedController(const HostedController&) = delete;
  HostedController& operator=(const HostedController&) = delete;

  Updater& updater() override { return controller_->updater(); }
  void checkForUpdates(void* sender) override { controller_->checkForUpdates(sender); }

 private:
  MainThreadLease lease_;  // declared first: it goes after the controller
  std::unique_ptr<UpdateController> controller_;
};

}  // namespace

std::unique_ptr<StandardUpdaterController> makeStandardUpdaterController(
    bool startingUpdater, std::shared_ptr<UpdaterDelegate> updaterDelegate,
    void* userDriverDelegate) {
  (void)userDriverDelegate;  // the controller's own user interface takes no delegate
  Environment environment{postToMainThread, std::make_shared<CurlTransport>(),
                          pathsFromEnvironment([](const char* name) { return std::getenv(name); })};
  auto controller = std::make_unique<HostedController>(
      std::make_unique<UpdateController>(std::move(updaterDelegate), std::move(environment)));
  if (startingUpdater) controller->updater().startUpdater(nullptr);
  return controller;
}

}  // namespace tamsel
