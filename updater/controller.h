// The framework's ready-made controller and its updater.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/task_queue.h"
#include "tamsel/tamsel.h"
#include "updater/delta.h"
#include "updater/feed.h"
#include "updater/settings.h"
#include "updater/staging.h"
#include "updater/transport.h"

namespace tamsel {

/// What the controller needs of the process it runs in.
struct Environment {
  /// Runs a task on the host's main thread; callable from any thread. The library passes
  /// tamsel::postToMainThread.
  std::function<void(std::function<void()>)> postToMainThread;
  /// Used by the worker thread only (and interrupted from the main thread).
  std::shared_ptr<Transport> transport;
  Paths paths;
};

/// Drives one update cycle at a time: read the feed, pick the newest newer release, download,
/// verify and stage it, offer it to the delegate, install it. Every public member is called on
/// the host's main thread, and every delegate callback is delivered there through
/// `postToMainThread`; the transfers and file work run on one worker thread of the
/// controller's own, started by `startUpdater`.
///
/// A check requested while a cycle runs (from the request until didFinishUpdateCycle has been
/// delivered, including the wait for the immediate-installation handler) is ignored, as is a
/// check before the updater has started. An update that is verified but not yet installed when
/// the controller is destroyed is installed then, as the application quits. Every transfer has a
/// time limit (Settings), so a cycle always ends. Starting the updater removes the staging files
/// that a crashed or killed run left behind.
class UpdateController final : public StandardUpdaterController, private Updater {
 public:
  UpdateController(std::shared_ptr<UpdaterDelegate> delegate, Environment environment);
  /// Interrupts the transfer in progress, drops queued work, joins the worker (an installation
  /// already under way completes) and installs a staged update; no delegate method is called
  /// from the moment this starts. Must run on the main thread.
  ~UpdateController() override;
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  Updater& updater() override { return *this; }
  void checkForUpdates(void* sender) override;

 private:
  /// A verified archive in the staging folder and the release it is.
  struct StagedUpdate {
    Release release;
    StagingFile file;
  };
  /// Lets tasks that outlive the controller (posted callbacks, the installation handler the
  /// delegate keeps) find out that it is gone. Read and written on the main thread only.
  struct Link {
    UpdateController* controller;
  };
  enum class Phase { idle, checking, awaitingInstallation, installing };

  // Updater, on the main thread.
  bool startUpdater(Error* error) override;
  bool automaticallyChecksForUpdates() const override;
  void checkForUpdatesInBackground() override;

  // Main thread.
  void beginCycle(UpdateCheck check);
  void offerInstallation(UpdateCheck check, const UpdateItem& item);
  void installNow();
  void finishCycle(UpdateCheck check, const Expected<void>& outcome);
  void enqueue(std::function<void()> job);

  // Worker thread.
  void work();
  void runCycle(UpdateCheck check, const std::string& feedURL, const Settings& settings);
  Expected<StagingFile> stage(const Release& release, const Settings& settings);
  /// Fills `fd` from the release's block map, the installed file and range requests.
  Expected<DeltaCost> stageDelta(const Release& release, const Settings& settings, int fd);
  Expected<void> installStaged(const Settings& settings);

  // Either thread.
  Expected<void> install(const StagedUpdate& staged, const Settings& settings) const;
  std::string installedVersion(const Settings& settings) const;
  /// Runs `task` on the main thread unless the controller is gone by then.
  void onMainThread(std::function<void(UpdateController&)> task) const;
  void finishOnMainThread(UpdateCheck check, Expected<void> outcome) const;

  const std::shared_ptr<UpdaterDelegate> delegate_;
  const Environment environment_;
  const std::shared_ptr<Link> link_;

  // Main thread only.
  bool started_ = false;
  Settings settings_;
  Phase phase_ = Phase::idle;
  UpdateCheck check_ = UpdateCheck::updates;

  // The worker's jobs; closed when the controller goes.
  tavori::TaskQueue jobs_;
  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  bool stopping_ = false;
  std::optional<StagedUpdate> staged_;

  std::thread worker_;
};

}  // namespace tamsel
