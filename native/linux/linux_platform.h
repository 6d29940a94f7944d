// The Linux adapters of the stores, as makePlatform() creates them.
// openContactsStore() and openCalendarStore() are the vdir folders alone.
// Creating one touches no file: a run reads only what its command needs.
#pragma once

#include <memory>

#include "native/calendar/calendar_store.h"
#include "native/contacts/contacts_store.h"
#include "native/core/ports.h"

namespace tavori::linux_platform {

std::unique_ptr<ContactsStore> openContactsStore();
std::unique_ptr<CalendarStore> openCalendarStore();
/// The desktop's shared store (Evolution Data Server) when the session has one, then the vdir
/// folders of openContactsStore() and openCalendarStore() (combined_stores.cc).
std::unique_ptr<ContactsStore> openCombinedContactsStore(unsigned workers);
std::unique_ptr<CalendarStore> openCombinedCalendarStore();

}  // namespace tavori::linux_platform
