#include "updater/controller.h"

#include <unistd.h>

#include "updater/blockmap.h"
#include "updater/delta.h"
#include "updater/files.h"
#include "updater/install.h"
#include "updater/rollout.h"
#include "updater/verify.h"
#include "updater/version.h"

namespace tamsel {

namespace {

Error unsupportedFeedURL() {
  return frameworkError(ErrorCode::invalidFeedURL,
                        "the feed URL is not an absolute http, https or file URL");
}

}  // namespace

UpdateController::UpdateController(std::shared_ptr<UpdaterDelegate> delegate,
                                   Environment environment)
    : delegate_(std::move(delegate)),
      environment_(std::move(environment)),
      link_(std::make_shared<Link>(Link{this})) {}

UpdateController::~UpdateController() {
  link_->controller = nullptr;
  if (worker_.joinable()) {
    // Closed first, so the worker takes no further job once the one it runs sees the stop.
    jobs_.close();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    environment_.transport->interrupt();
    worker_.join();
  }
  // The worker is gone, so staged_ is this thread's alone. A verified update that nobody
  // installed goes in as the application quits; there is nobody left to tell how it went.
  if (staged_) {
    (void)install(*staged_, settings_);
    staged_.reset();
  }
}

// Main thread.

bool UpdateController::startUpdater(Error* error) {
  if (started_) return true;
  auto refuse = [&](Error reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  if (!delegate_)
    return refuse(frameworkError(ErrorCode::invalidFeedURL, "there is no delegate to name a feed"));
  if (!isSupportedURL(delegate_->feedURLString(*this))) return refuse(unsupportedFeedURL());
  auto settings = loadSettings(environment_.paths.settingsFile);
  if (!settings) return refuse(settings.error());
  settings_ = std::move(*settings);
  started_ = true;
  worker_ = std::thread([this] { work(); });
  // Off the main thread, and before any cycle: what a killed run left would otherwise fill the
  // disk one download at a time. Another instance's downloads in progress are left alone. A
  // folder that cannot be cleaned now (another instance is at it) is cleaned at the next start.
  // A killed write of the rollout bucket may have left a temporary file beside it too.
  enqueue([folder = environment_.paths.stagingFolder, rollout = environment_.paths.rolloutFile] {
    (void)removeAbandonedStagingFiles(folder);
    if (!rollout.empty()) removeAbandonedRolloutFiles(rollout);
  });
  return true;
}

bool UpdateController::automaticallyChecksForUpdates() const {
  return started_ && settings_.automaticallyChecksForUpdates;
}

void UpdateController::checkForUpdatesInBackground() {
  beginCycle(UpdateCheck::updatesInBackground);
}

void UpdateController::checkForUpdates(void*) { beginCycle(UpdateCheck::updates); }

void UpdateController::beginCycle(UpdateCheck check) {
  if (!started_ || phase_ != Phase::idle) return;
  // Set before asking the delegate, so a check it requests from inside the call is ignored too.
  phase_ = Phase::checking;
  check_ = check;
  std::string feedURL = delegate_->feedURLString(*this);
  if (!isSupportedURL(feedURL)) return finishOnMainThread(check, unsupportedFeedURL());
  enqueue([this, check, feedURL, settings = settings_] { runCycle(check, feedURL, settings); });
}

void UpdateController::offerInstallation(UpdateCheck check, const UpdateItem& item) {
  phase_ = Phase::awaitingInstallation;
  std::function<void()> installImmediately = [link = link_] {
    if (UpdateController* controller = link->controller) controller->installNow();
  };
  if (!delegate_->willInstallUpdateOnQuit(*this, item, std::move(installImmediately))) {
    // The update stays staged and goes in when the application quits.
    finishCycle(check, {});
  }
}

void UpdateController::installNow() {
  if (phase_ != Phase::awaitingInstallation) return;
  phase_ = Phase::installing;
  enqueue([this, check = check_, settings = settings_] {
    finishOnMainThread(check, installStaged(settings));
  });
}

void UpdateController::finishCycle(UpdateCheck check, const Expected<void>& outcome) {
  phase_ = Phase::idle;
  delegate_->didFinishUpdateCycle(*this, check, outcome ? nullptr : &outcome.error());
}

void UpdateController::enqueue(std::function<void()> job) { jobs_.post(std::move(job)); }

// Worker thread.

void UpdateController::work() {
  while (std::optional<tavori::TaskQueue::Task> job = jobs_.next()) (*job)();
}

void UpdateController::runCycle(UpdateCheck check, const std::string& feedURL,
                                const Settings& settings) {
  std::string text;
  TransferLimits limits{feedSizeLimit, settings.feedTimeLimit};
  auto fetched = environment_.transport->transfer(feedURL, limits, [&](std::string_view chunk) {
    text.append(chunk);
    return true;
  });
  if (!fetched) return finishOnMainThread(check, std::move(fetched));

  auto releases = parseFeed(text, feedURL);
  if (!releases) return finishOnMainThread(check, releases.error());
  std::string installed = installedVersion(settings);
  std::optional<int> bucket;
  auto ownBucket = [&] {
    if (!bucket) bucket = rolloutBucket(environment_.paths.rolloutFile, drawRolloutBucket);
    return *bucket;
  };
  // A user-initiated check honours the rollout as well: a release held back from this
  // installation is held back for a reason (its publisher is watching the first share for
  // trouble), and a "Check for Updates" command must not become the way around it.
  const Release* release = newestRelease(*releases, installed, [&](const Release& candidate) {
    return isOffered(candidate, ownBucket);
  });
  if (!release) {
    Error none = frameworkError(ErrorCode::noUpdate, "no release is newer than " + installed);
    onMainThread([none](UpdateController& controller) {
      controller.delegate_->didNotFindUpdate(controller, none);
    });
    return finishOnMainThread(check, none);
  }

  UpdateItem item{release->version, release->displayVersion};
  onMainThread([item](UpdateController& controller) {
    controller.delegate_->didFindValidUpdate(controller, item);
  });
  // Said before a byte of the archive is fetched: a target this user cannot replace (a
  // system-wide installation, a read-only place) would otherwise cost a whole download first.
  if (auto installable = checkInstallable(settings.installationTarget); !installable)
    return finishOnMainThread(check, installable.error());
  onMainThread([item, request = DownloadRequest{release->url}](UpdateController& controller) {
    controller.delegate_->willDownloadUpdate(controller, item, request);
  });
  auto file = stage(*release, settings);
  if (!file) return finishOnMainThread(check, file.error());
  {
    std::lock_guard lock(mutex_);
    // A newer cycle's download supersedes (and removes) one still waiting for the application
    // to quit.
    staged_ = StagedUpdate{*release, std::move(*file)};
  }
  onMainThread(
      [check, item](UpdateController& controller) { controller.offerInstallation(check, item); });
}

Expected<StagingFile> UpdateController::stage(const Release& release, const Settings& settings) {
  auto file = StagingFile::create(environment_.paths.stagingFolder);
  if (!file) return file.error();

  // A local archive costs nothing to read whole, so only a remote one is assembled from chunks.
  if (release.blockMap && !isFileURL(release.url)) {
    // The block map is trusted only as far as the signature vouches for it, and a signature
    // that does not cover the feed's claims refuses the release whatever the bytes turn out to
    // be: better said before anything is fetched.
    if (!verifyReleaseSignature(release, settings.publicKey))
      return frameworkError(ErrorCode::signature,
                            "the release's Ed25519 signature does not verify");
    auto assembled = stageDelta(release, settings, file->fd());
    if (assembled && verifyArchive(file->path(), release, settings.publicKey))
      return std::move(*file);
    if (!assembled && !isWorthAFullDownload(assembled.error())) return assembled.error();
    // The block map is an economy, not a requirement: whatever kept the assembly from giving
    // the signed archive (a server that ignores ranges, a map that does not match the archive),
    // the archive is fetched whole and verified the same way.
    if (::ftruncate(file->fd(), 0) != 0 || ::lseek(file->fd(), 0, SEEK_SET) != 0)
      return frameworkError(ErrorCode::download, "cannot empty the staging file", errno);
  }

  FileStatus written;
  TransferLimits limits{release.size, archiveTimeLimit(settings, release.size)};
  auto transferred =
      environment_.transport->transfer(release.url, limits, [&](std::string_view chunk) {
        written = writeAll(file->fd(), chunk.data(), chunk.size());
        return written.ok();
      });

  // Whatever fails from here on, the file goes with `file`.
  if (!written)
    return frameworkError(ErrorCode::download, "cannot write the staging file",
                          written.error().code);
  if (!transferred) {
    const Error& error = transferred.error();
    if (error.domain == urlErrorDomain && error.code == urlError::dataLengthExceedsMaximum)
      return frameworkError(ErrorCode::sizeMismatch, "the archive is longer than the feed's size");
    return error;
  }
  if (auto verified = verifyArchive(file->path(), release, settings.publicKey); !verified)
    return verified.error();
  return std::move(*file);
}

Expected<DeltaCost> UpdateController::stageDelta(const Release& release, const Settings& settings,
                                                 int fd) {
  // The assembly as a whole gets the allowance of a full download, so that with the full
  // download that may follow a cycle still ends in bounded time.
  const auto deadline = std::chrono::steady_clock::now() + archiveTimeLimit(settings, release.size);
  const BlockMapListing& listing = *release.blockMap;
  if (listing.size > blockMapSizeLimit(release.size))
    return frameworkError(ErrorCode::invalidFeed,
                          "the block map is longer than any of its archive");
  std::string bytes;
  TransferLimits limits{listing.size, archiveTimeLimit(settings, listing.size)};
  auto fetched = environment_.transport->transfer(listing.url, limits, [&](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  if (!fetched) return fetched.error();
  if (sha256(bytes) != listing.sha256)
    return frameworkError(ErrorCode::digestMismatch, "the block map is not the signed one");
  auto map = parseBlockMap(bytes, release.size);
  if (!map) return map.error();
  auto stopped = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  return assembleFromDelta(*environment_.transport, release, *map, settings.installationTarget, fd,
                           DeltaLimits{deadline, stopped});
}

Expected<void> UpdateController::installStaged(const Settings& settings) {
  std::optional<StagedUpdate> staged;
  {
    std::lock_guard lock(mutex_);
    staged.swap(staged_);
  }
  if (!staged) return frameworkError(ErrorCode::installation, "no update is staged");
  return install(*staged, settings);
}

// Either thread.

Expected<void> UpdateController::install(const StagedUpdate& staged,
                                         const Settings& settings) const {
  // Another instance of the application, sharing these settings, may have installed this
  // release (or a newer one) since it was staged: there is nothing left to do.
  if (compareVersions(installedVersion(settings), staged.release.version) >= 0) {
    return frameworkError(ErrorCode::installationCanceled,
                          "this release or a newer one is already installed");
  }
  if (auto installed =
          installArchive(staged.file.path(), settings.installationTarget, staged.release.sha256);
      !installed)
    return installed;
  // The target is replaced whatever happens here; without the record a later check offers
  // the same release again, which is harmless.
  (void)recordVersion(environment_.paths.installedFile, settings.installationTarget,
                      staged.release.version);
  return {};
}

std::string UpdateController::installedVersion(const Settings& settings) const {
  std::string recorded =
      recordedVersion(environment_.paths.installedFile, settings.installationTarget);
  return !recorded.empty() && compareVersions(recorded, settings.version) > 0 ? recorded
                                                                              : settings.version;
}

void UpdateController::onMainThread(std::function<void(UpdateController&)> task) const {
  environment_.postToMainThread([link = link_, task = std::move(task)] {
    if (UpdateController* controller = link->controller) task(*controller);
  });
}

void UpdateController::finishOnMainThread(UpdateCheck check, Expected<void> outcome) const {
  onMainThread([check, outcome = std::move(outcome)](UpdateController& controller) {
    controller.finishCycle(check, outcome);
  });
}

}  // namespace tamsel
