#include "native/linux/stores/combined_contacts_store.h"

#include <algorithm>
#include <cstddef>

namespace tavori::linux_platform {

namespace {

struct Keyed {
  std::string key;
  Contact contact;
};

}  // namespace

ContactsReadStatus CombinedContactsStore::enumerateContacts(
    const std::function<void(const Contact&)>& visit) {
  std::vector<std::unique_ptr<ContactsStore>> opened;
  for (const Opener& open : stores_)
    if (std::unique_ptr<ContactsStore> store = open()) opened.push_back(std::move(store));
  if (opened.empty()) return {};

  std::vector<Keyed> held;
  for (std::size_t at = 0; at + 1 < opened.size(); ++at) {
    ContactsReadStatus read = opened[at]->enumerateContacts([&](const Contact& contact) {
      Keyed& entry = held.emplace_back();
      key_(contact, entry.key);
      entry.contact = contact;
    });
    if (!read) return read;
  }
  // Stable: people whose names sort alike keep the order of their stores, and within a store
  // its own order.
  std::stable_sort(held.begin(), held.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  // Without contacts held, the last store's pass straight through, keys untaken.
  if (held.empty()) return opened.back()->enumerateContacts(visit);
  std::size_t next = 0;
  std::string key;
  ContactsReadStatus read = opened.back()->enumerateContacts([&](const Contact& contact) {
    key_(contact, key);
    // Held contacts that sort alike come first: their stores come first.
    for (; next < held.size() && !(key < held[next].key); ++next) visit(held[next].contact);
    visit(contact);
  });
  if (!read) return read;
  for (; next < held.size(); ++next) visit(held[next].contact);
  return {};
}

}  // namespace tavori::linux_platform
