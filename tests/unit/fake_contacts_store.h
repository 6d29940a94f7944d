// An in-memory contacts store for the contacts reader's tests. It records how often it was
// enumerated and how many contacts it handed out, and can fail part way through.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::testing {

class FakeContactsStore : public ContactsStore {
 public:
  /// Handed out in this order, as a store hands out its sorted contacts.
  std::vector<Contact> contacts;
  /// Set to make the enumeration fail after this many contacts were visited.
  std::optional<std::size_t> failAfter;

  int enumerations = 0;
  std::size_t visited = 0;

  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override {
    ++enumerations;
    const ContactsStoreError unreadable{"fails as told"};
    std::size_t count = 0;
    for (const Contact& contact : contacts) {
      if (failAfter && count == *failAfter) return unreadable;
      visit(contact);
      ++count, ++visited;
    }
    if (failAfter && count == *failAfter) return unreadable;
    return {};
  }
};

}  // namespace tavori::testing
