// Every platform service of a helper run, made in one place. Each platform's adapters define
// makePlatform(); main and the commands know only the ports, so a second platform's adapters
// join without touching a command.
#pragma once

#include <functional>
#include <memory>

#include "native/calendar/calendar_store.h"
#include "native/contacts/contacts_store.h"
#include "native/core/ports.h"
#include "native/signin/person_name_formatter.h"
#include "native/signin/sign_in_platform.h"

namespace tavori {

/// Owns one implementation of every port for the life of the run. Creating it touches no
/// file: a run reads only what its command needs.
struct Platform {
  std::unique_ptr<Application> application;
  std::unique_ptr<PrivacyAuthority> privacy;
  std::unique_ptr<UrlOpener> opener;
  /// The run's stores, made at start for every command.
  std::unique_ptr<ContactsStore> contacts;
  std::unique_ptr<CalendarStore> calendar;
  /// The mirror works on a store of its own, made when it runs.
  std::function<std::unique_ptr<CalendarStore>()> openCalendarStore;
  /// Made after `application`, whose main queue it uses.
  std::unique_ptr<SignInPlatform> signIn;
  std::unique_ptr<PersonNameFormatter> names;
  /// How many threads a read may use (at least 1).
  unsigned workers = 1;
};

/// The platform this program was built for. Defined by that platform's adapters.
std::unique_ptr<Platform> makePlatform();

}  // namespace tavori
