// The stores makePlatform() hands out: the desktop's shared store beside the vdir folders.
#include "common/xdg.h"
#include "native/linux/eds/eds_calendar_store.h"
#include "native/linux/eds/eds_connection.h"
#include "native/linux/linux_platform.h"
#include "native/linux/stores/combined_calendar_store.h"
#include "native/linux/vdir/file_calendar_store.h"
#include "native/linux/vdir/file_contacts_store.h"
#include "native/linux/vdir/name_collation.h"

namespace tavori::linux_platform {

// Gives one FileContactsStore, not a CombinedContactsStore: the desktop's cards are fed to it
// through the callback, beside the folders under contactsRoot().
std::unique_ptr<ContactsStore> openCombinedContactsStore(unsigned workers) {
  return std::make_unique<FileContactsStore>(
      contactsRoot(), collationLocale(),
      [](const std::function<void(std::string_view)>& visit) {
        // Without a shared connection the callback visits nothing, which adds no cards and reports
        // no error.
        if (EdsConnection* eds = EdsConnection::shared()) eds->cards(visit);
      },
      workers);
}

std::unique_ptr<CalendarStore> openCombinedCalendarStore() {
  return std::make_unique<CombinedCalendarStore>(
      []() -> std::unique_ptr<CalendarStore> {
        // The lambda names its return type because nullptr and the unique_ptr below would
        // otherwise deduce to different types. Null means the desktop's store is absent.
        EdsConnection* eds = EdsConnection::shared();
        if (!eds) return nullptr;
        return std::make_unique<EdsCalendarStore>(*eds);
      },
      openCalendarStore());
}

}  // namespace tavori::linux_platform
