// The address books of a desktop's shared store (Evolution Data Server, Akonadi), behind the same
// port as the vdir books; their cards are read by the same vCard reader.
#pragma once

#include "native/contacts/contacts_store.h"
#include "native/linux/desktop/desktop_connection.h"

namespace tavori::linux_platform {

class DesktopContactsStore : public ContactsStore {
 public:
  explicit DesktopContactsStore(DesktopConnection& store) : store_(store) {}

  /// The cards of every enabled address book, book after book, in the store's order (the combined
  /// store sorts them among the others). A book that the store cannot give in time reads as empty:
  /// the others' cards are the reply.
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override;

 private:
  DesktopConnection& store_;
};

}  // namespace tavori::linux_platform
