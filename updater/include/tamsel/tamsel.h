// The update framework's public interface: what a host application (here, the Node-API bridge)
// links against. A ready-made controller drives one updater, which reads an update feed,
// downloads and verifies releases and installs them, and reports to a delegate.
//
// Threads: every call into this interface is made on the host's main thread, and every delegate
// callback arrives on it, on a later turn of the host's event loop. Network and disk work happen
// on threads of the framework's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tamsel {

/// The framework's own error domain.
inline constexpr const char* errorDomain = "TamselErrorDomain";
/// Domains of the errors the framework passes on from lower layers.
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";
inline constexpr const char* cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* posixErrorDomain = "NSPOSIXErrorDomain";

/// Codes of the framework's own domain that a host may rely on.
inline constexpr std::int64_t noUpdateError = 1001;
inline constexpr std::int64_t installationCanceledError = 4007;

struct Error {
  std::string domain;
  std::int64_t code = 0;
  /// For diagnostics only; never shown to the user by the bridge.
  std::string description;
};

/// One release of the feed.
struct UpdateItem {
  std::string versionString;         ///< the build version compared with the running one
  std::string displayVersionString;  ///< what a user is shown, such as "0.1.7"
};

struct DownloadRequest {
  std::string url;
};

enum class UpdateCheck { updates, updatesInBackground, updateInformation };

class Updater;

/// Receives the updater's progress. Every method is called on the host's main thread.
/// Methods a delegate does not override keep the framework's default behaviour.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  /// The feed to read; called before each check.
  virtual std::string feedURLString(Updater& updater) = 0;
  virtual void didFindValidUpdate(Updater&, const UpdateItem&) {}
  virtual void didNotFindUpdate(Updater&, const Error&) {}
  virtual void willDownloadUpdate(Updater&, const UpdateItem&, const DownloadRequest&) {}
  /// A verified update is staged. `installImmediately` installs it at once when run (on the main
  /// thread, any number of times until the cycle ends). Returning true tells the framework the
  /// delegate will handle installation; otherwise it installs when the application quits.
  virtual bool willInstallUpdateOnQuit(Updater&, const UpdateItem&,
                                       std::function<void()> installImmediately) {
    (void)installImmediately;
    return false;
  }
  /// Closes every update cycle exactly once; `error` is null when the cycle ended without one.
  virtual void didFinishUpdateCycle(Updater&, UpdateCheck, const Error* error) { (void)error; }
};

class Updater {
 public:
  virtual ~Updater() = default;
  /// Validates the settings and the feed URL and starts the updater. Returns false and fills
  /// `error` (when not null) when the updater refuses to start.
  virtual bool startUpdater(Error* error) = 0;
  /// The framework's automatic-check setting for the host application.
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void checkForUpdatesInBackground() = 0;
};

/// The framework's ready-made controller, with its own user interface.
class StandardUpdaterController {
 public:
  virtual ~StandardUpdaterController() = default;
  virtual Updater& updater() = 0;
  /// The user-initiated check action. `sender` is not used.
  virtual void checkForUpdates(void* sender) = 0;
};

/// Creates the controller. `startingUpdater` false leaves starting to the host. The controller
/// keeps `updaterDelegate` alive; no user-driver delegate is supported (pass null).
std::unique_ptr<StandardUpdaterController> makeStandardUpdaterController(
    bool startingUpdater, std::shared_ptr<UpdaterDelegate> updaterDelegate,
    void* userDriverDelegate);

}  // namespace tamsel
