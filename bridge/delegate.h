// The bridge's side of the update framework: the delegate that receives its callbacks, and the
// queue that carries the resulting events to JavaScript.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge/state.h"
#include "tamsel/tamsel.h"

namespace tavori::bridge {

/// Gives the framework the feed, keeps its immediate-installation handler for `install`, and turns
/// six of its callbacks into events. Has no state of its own: it reads and writes the bridge's.
/// The framework calls every method on the main thread, on a turn of its own, never inside a call
/// the bridge made into it. Callbacks it does not override keep the framework's behaviour.
class TavoriTamselDelegate final : public tamsel::UpdaterDelegate {
 public:
  explicit TavoriTamselDelegate(BridgeState& state) : state_(state) {}

  std::string feedURLString(tamsel::Updater& updater) override;
  void didFindValidUpdate(tamsel::Updater& updater, const tamsel::UpdateItem& item) override;
  void didNotFindUpdate(tamsel::Updater& updater, const tamsel::Error& error) override;
  void willDownloadUpdate(tamsel::Updater& updater, const tamsel::UpdateItem& item,
                          const tamsel::DownloadRequest& request) override;
  /// Keeps the handler for `install` and answers that the bridge handles the installation.
  bool willInstallUpdateOnQuit(tamsel::Updater& updater, const tamsel::UpdateItem& item,
                               std::function<void()> installImmediately) override;
  /// Drops the stored handler, then queues the cycle's one closing event.
  void didFinishUpdateCycle(tamsel::Updater& updater, tamsel::UpdateCheck check,
                            const tamsel::Error* error) override;

 private:
  BridgeState& state_;
};

/// Queues one event for the JavaScript callback without blocking; it is delivered on a later turn
/// of the host's event loop. Main thread. Does nothing while the bridge is not running; an event
/// the queue refuses is freed and lost without a report.
void emit(BridgeState& state, std::string_view kind, std::string_view detail,
          const tamsel::Error* error);

}  // namespace tavori::bridge
