// The contacts store of the Linux helper: the stores of a run (the desktop's shared store when it
// answers, then the vdir books) as one, sorted together: people whose names sort alike come in
// store order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

class CombinedContactsStore : public ContactsStore {
 public:
  /// How to open one store; called once per read, null when the store is absent.
  using Opener = std::function<std::unique_ptr<ContactsStore>()>;
  /// Replaces `key` with the sort key of `contact`'s name: contacts sort as the byte order of
  /// their keys.
  using SortKey = std::function<void(const Contact& contact, std::string& key)>;

  /// `stores` in store order; the last gives its contacts sorted by `key` already (the vdir
  /// store does), the others in any order.
  CombinedContactsStore(std::vector<Opener> stores, SortKey key)
      : stores_(std::move(stores)), key_(std::move(key)) {}

  /// Reads every store but the last whole and sorts its contacts, then merges them into the
  /// last one's as those come. Fails, before visiting anyone, when a store fails.
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override;

 private:
  std::vector<Opener> stores_;
  SortKey key_;
};

}  // namespace tavori::linux_platform
