// The platform services the helper's core needs. Abstract so the dispatcher and the commands can
// run against fakes in tests; the Linux implementations live in native/linux/.
#pragma once

#include <functional>
#include <string>

namespace tavori {

/// The process as an application: accessory mode, a main queue served by a run loop, and
/// activation. Real implementation: MainQueue.
struct Application {
  virtual ~Application() = default;
  /// No Dock icon, no menu bar.
  virtual void becomeAccessory() = 0;
  /// Runs `task` on the main thread once the run loop serves the queue. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
  /// Serves the main queue until the process exits; never returns in practice.
  virtual void run() = 0;
  /// Brings the application to the front although it is an accessory.
  virtual void activate() = 0;
};

enum class PrivacyService { contacts, calendar };

/// The platform's authorization values, the same numbers for both services. A value the platform
/// adds later is passed through as it comes and counts as neither granted nor askable.
enum class AuthorizationStatus : long long {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  /// Contacts: authorized; calendar: full access to events.
  authorized = 3,
  /// Calendar only: events may be added but not read.
  writeOnly = 4,
};

/// Decides which protected data the helper may read. Real implementation: StatePrivacyAuthority.
struct PrivacyAuthority {
  virtual ~PrivacyAuthority() = default;
  /// The platform's authorization status for `service` (notDetermined when never asked).
  virtual AuthorizationStatus status(PrivacyService service) = 0;
  /// Shows the access prompt when the user has never answered it, then calls `completion` once,
  /// on a thread other than the main thread, after the decision is recorded.
  virtual void requestAccess(PrivacyService service, std::function<void()> completion) = 0;
};

/// Opens a URL with the system's handler, fire and forget. Real implementation: SpawnUrlOpener.
struct UrlOpener {
  virtual ~UrlOpener() = default;
  virtual void open(const std::string& url) = 0;
};

}  // namespace tavori
