#include "native/linux/linux_platform.h"

#include <cstdlib>

#include "common/ordered_work.h"
#include "native/app/platform.h"
#include "native/linux/akonadi/akonadi_store.h"
#include "native/linux/desktop/desktop_calendar_store.h"
#include "native/linux/desktop/desktop_contacts_store.h"
#include "native/linux/eds/eds_store.h"
#include "native/linux/ical/icu_zone_name_resolver.h"
#include "native/linux/session/icu_person_name_formatter.h"
#include "native/linux/session/main_queue.h"
#include "native/linux/session/spawn_url_opener.h"
#include "native/linux/session/state_privacy_authority.h"
#include "native/linux/signin/sign_in_settings.h"
#include "native/linux/signin/web_sign_in_platform.h"
#include "native/linux/stores/combined_calendar_store.h"
#include "native/linux/stores/combined_contacts_store.h"
#include "native/linux/vdir/file_calendar_store.h"
#include "native/linux/vdir/file_contacts_store.h"
#include "native/linux/vdir/name_collation.h"

namespace tavori {

namespace linux_platform {

std::unique_ptr<CalendarStore> openVdirCalendarStore() {
  return std::make_unique<FileCalendarStore>(FileCalendarStore::defaultRoot(), nullptr,
                                             FileCalendarStore::defaultSweepOdds, &icuZoneNames());
}

std::unique_ptr<ContactsStore> openVdirContactsStore(unsigned workers) {
  return std::make_unique<FileContactsStore>(contactsRoot(), collationLocale(), workers);
}

// The stores of a run, in store order, each with the prefix its identifiers carry: the one table
// an identifier is routed by (docs/stores.md). The desktop's store is opened only when an
// operation first needs it, and is absent without a session bus, the module or a registry that
// answers.

std::unique_ptr<CalendarStore> openCombinedCalendarStore() {
  std::vector<CombinedCalendarStore::Member> stores;
  stores.push_back({edsPrefix, []() -> std::unique_ptr<CalendarStore> {
                      DesktopConnection* eds = edsConnection();
                      if (!eds) return nullptr;
                      return std::make_unique<DesktopCalendarStore>(*eds, edsPrefix, edsSourceType,
                                                                    icuZoneNames());
                    }});
  stores.push_back({akonadiPrefix, []() -> std::unique_ptr<CalendarStore> {
                      DesktopConnection* akonadi = akonadiConnection();
                      if (!akonadi) return nullptr;
                      return std::make_unique<DesktopCalendarStore>(
                          *akonadi, akonadiPrefix, akonadiSourceType, icuZoneNames());
                    }});
  stores.push_back({"", openVdirCalendarStore});
  return std::make_unique<CombinedCalendarStore>(std::move(stores));
}

std::unique_ptr<ContactsStore> openCombinedContactsStore(unsigned workers) {
  std::vector<CombinedContactsStore::Opener> stores;
  stores.push_back([]() -> std::unique_ptr<ContactsStore> {
    DesktopConnection* eds = edsConnection();
    if (!eds) return nullptr;
    return std::make_unique<DesktopContactsStore>(*eds);
  });
  stores.push_back([]() -> std::unique_ptr<ContactsStore> {
    DesktopConnection* akonadi = akonadiConnection();
    if (!akonadi) return nullptr;
    return std::make_unique<DesktopContactsStore>(*akonadi);
  });
  stores.push_back([workers] { return openVdirContactsStore(workers); });
  // The collator, and with it the locale's rules, is loaded only when a read needs a key.
  auto collator = std::make_shared<std::unique_ptr<NameCollator>>();
  auto key = [collator](const Contact& contact, std::string& key) {
    if (!*collator) *collator = std::make_unique<NameCollator>(collationLocale());
    key.clear();
    (*collator)->appendSortKey(contact, key);
  };
  return std::make_unique<CombinedContactsStore>(std::move(stores), std::move(key));
}

}  // namespace linux_platform

std::unique_ptr<Platform> makePlatform() {
  auto platform = std::make_unique<Platform>();
  platform->workers = workerCount(std::getenv("TAVORI_NATIVE_WORKERS"));
  platform->application = std::make_unique<linux_platform::MainQueue>();
  platform->privacy = std::make_unique<linux_platform::StatePrivacyAuthority>();
  platform->opener = std::make_unique<linux_platform::SpawnUrlOpener>();
  platform->contacts = linux_platform::openCombinedContactsStore(platform->workers);
  platform->calendar = linux_platform::openCombinedCalendarStore();
  platform->openCalendarStore = linux_platform::openCombinedCalendarStore;
  platform->signIn = std::make_unique<linux_platform::WebSignInPlatform>(
      *platform->application, *platform->opener, linux_platform::signInSettingsFile());
  platform->names = std::make_unique<linux_platform::IcuPersonNameFormatter>();
  return platform;
}

}  // namespace tavori
