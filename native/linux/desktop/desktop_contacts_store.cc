#include "native/linux/desktop/desktop_contacts_store.h"

#include "native/linux/vcard/vcard.h"

namespace tavori::linux_platform {

ContactsReadStatus DesktopContactsStore::enumerateContacts(
    const std::function<void(const Contact&)>& visit) {
  VCardReader reader;
  // A book that cannot be reached (an online account while offline) gives no cards for this
  // read, as an empty book would.
  (void)store_.cards([&](std::string_view text) { reader.read(text, visit); });
  return {};
}

}  // namespace tavori::linux_platform
