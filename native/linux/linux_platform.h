// The Linux adapters as makePlatform() makes them (linux_platform.cc, the one place that makes
// them). Opening a store touches no file: a run reads only what its command needs.
#pragma once

#include <memory>

#include "native/calendar/calendar_store.h"
#include "native/contacts/contacts_store.h"
#include "native/core/ports.h"

namespace tavori::linux_platform {

/// The vdir folders alone.
std::unique_ptr<CalendarStore> openVdirCalendarStore();
std::unique_ptr<ContactsStore> openVdirContactsStore(unsigned workers = 1);
/// Every store of the session, in store order: the desktops' shared stores (Evolution Data
/// Server, then Akonadi) when the session has them, then the vdir folders. What
/// Platform::openCalendarStore and Platform::contacts give.
std::unique_ptr<CalendarStore> openCombinedCalendarStore();
std::unique_ptr<ContactsStore> openCombinedContactsStore(unsigned workers);

}  // namespace tavori::linux_platform
