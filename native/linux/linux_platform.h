// The Linux adapters of the stores and the sign-in platform, as makePlatform() creates them.
// Creating one touches no file: a run reads only what its command needs.
#pragma once

#include <memory>

#include "native/calendar/calendar_store.h"
#include "native/contacts/contacts_store.h"
#include "native/core/ports.h"
#include "native/signin/sign_in_platform.h"

namespace tavori::linux_platform {

std::unique_ptr<ContactsStore> openContactsStore();
std::unique_ptr<CalendarStore> openCalendarStore();
std::unique_ptr<SignInPlatform> openSignInPlatform(Application& application);

}  // namespace tavori::linux_platform
