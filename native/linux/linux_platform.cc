#include "native/app/platform.h"

#include <cstdlib>

#include "common/ordered_work.h"
#include "native/linux/icu_person_name_formatter.h"
#include "native/linux/linux_platform.h"
#include "native/linux/main_queue.h"
#include "native/linux/signin/web_sign_in_platform.h"
#include "native/linux/spawn_url_opener.h"
#include "native/linux/state_privacy_authority.h"

namespace tavori {

std::unique_ptr<Platform> makePlatform() {
  auto platform = std::make_unique<Platform>();
  platform->workers = workerCount(std::getenv("TAVORI_NATIVE_WORKERS"));
  platform->application = std::make_unique<linux_platform::MainQueue>();
  platform->privacy = std::make_unique<linux_platform::StatePrivacyAuthority>();
  platform->opener = std::make_unique<linux_platform::SpawnUrlOpener>();
  platform->contacts = linux_platform::openCombinedContactsStore(platform->workers);
  platform->calendar = linux_platform::openCombinedCalendarStore();
  platform->openCalendarStore = linux_platform::openCombinedCalendarStore;
  platform->signIn = linux_platform::openSignInPlatform(*platform->application, *platform->opener);
  platform->names = std::make_unique<linux_platform::IcuPersonNameFormatter>();
  return platform;
}

}  // namespace tavori
