// The address books of the desktop's shared store (Evolution Data Server), behind the same port
// as the vdir books; their cards are read by the same vCard reader.
#pragma once

#include "native/contacts/contacts_store.h"
#include "native/linux/eds/eds_connection.h"

namespace tavori::linux_platform {

class EdsContactsStore : public ContactsStore {
 public:
  explicit EdsContactsStore(EdsConnection& eds) : eds_(eds) {}

  /// The cards of every enabled address book, book after book, in EDS's order (the combined
  /// store sorts them among the others). A book that EDS cannot give in time reads as empty:
  /// the others' cards are the reply.
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override;

 private:
  EdsConnection& eds_;
};

}  // namespace tavori::linux_platform
