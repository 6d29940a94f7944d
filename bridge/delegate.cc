#include "bridge/delegate.h"

#include <memory>
#include <utility>

#include "bridge/event.h"

namespace tavori::bridge {

std::string TavoriTamselDelegate::feedURLString(tamsel::Updater&) { return state_.feedURL; }

void TavoriTamselDelegate::didFindValidUpdate(tamsel::Updater&, const tamsel::UpdateItem& item) {
  emit(state_, "available", item.displayVersionString, nullptr);
}

// The framework's error says why nothing was found; JavaScript only needs to know that.
void TavoriTamselDelegate::didNotFindUpdate(tamsel::Updater&, const tamsel::Error&) {
  emit(state_, "current", "", nullptr);
}

void TavoriTamselDelegate::willDownloadUpdate(tamsel::Updater&, const tamsel::UpdateItem& item,
                                              const tamsel::DownloadRequest&) {
  emit(state_, "downloading", item.displayVersionString, nullptr);
}

// The handler is stored before "ready" is queued, so JavaScript reacting to "ready" finds it.
bool TavoriTamselDelegate::willInstallUpdateOnQuit(tamsel::Updater&, const tamsel::UpdateItem& item,
                                                   std::function<void()> installImmediately) {
  state_.installNow =
      installImmediately
          ? std::make_shared<const std::function<void()>>(std::move(installImmediately))
          : nullptr;
  emit(state_, "ready", item.displayVersionString, nullptr);
  return true;
}

// The handler belongs to the cycle: it is gone before the closing event is queued, whatever that
// event is, so an `install` reacting to it falls back to a check.
void TavoriTamselDelegate::didFinishUpdateCycle(tamsel::Updater&, tamsel::UpdateCheck,
                                                const tamsel::Error* error) {
  state_.installNow = nullptr;
  const CycleEnd end = cycleEnd(error);
  emit(state_, end.kind, "", end.error);
}

void emit(BridgeState& state, std::string_view kind, std::string_view detail,
          const tamsel::Error* error) {
  if (state.events == nullptr) return;
  auto event = std::make_unique<Event>(makeEvent(kind, detail, error));
  // Once queued, the record belongs to the queue, and the delivery callback frees it.
  if (napi_call_threadsafe_function(state.events, event.get(), napi_tsfn_nonblocking) == napi_ok) {
    event.release();
  }
}

}  // namespace tavori::bridge
