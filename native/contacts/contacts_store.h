// The contacts store: every contact of the user's address books, in the store's own order.
//
// Abstract so the contacts reader can run against an in-memory store in tests. The real
// implementation on Linux is FileContactsStore (native/linux/vdir/), a folder of vCard address
// books; on macOS it is a thin layer over the system's contacts store. Whether the helper may
// read the contacts at all is the privacy authority's business (native/core/ports.h), not the
// store's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/expected.h"

namespace tavori {

/// A value of a contact with the label the store keeps beside it ("home", "work", "sister", a
/// text of the user's own, or "" when there is none).
template <typename Value>
struct LabeledValue {
  std::string label;
  Value value;

  bool operator==(const LabeledValue&) const = default;
};

struct PostalAddress {
  /// May span several lines.
  std::string street;
  std::string city;
  std::string state;
  std::string postalCode;
  std::string country;

  bool operator==(const PostalAddress&) const = default;
};

/// The parts of a contact the helper reads. Every string is UTF-8, "" when unset; every list is
/// in the contact's own order, empty when there is nothing.
struct Contact {
  std::string givenName;
  std::string middleName;
  std::string familyName;
  std::string organizationName;
  std::string jobTitle;
  /// Each number as the user typed it.
  std::vector<LabeledValue<std::string>> phoneNumbers;
  std::vector<LabeledValue<std::string>> emailAddresses;
  std::vector<LabeledValue<PostalAddress>> postalAddresses;
  /// The names of related people.
  std::vector<LabeledValue<std::string>> contactRelations;

  bool operator==(const Contact&) const = default;
};

/// Why a store could not be read. Never shown: the user sees the contacts reader's own sentence.
struct ContactsStoreError {
  std::string reason;
};

/// The outcome of an enumeration: every contact visited, or the failure that stopped it.
using ContactsReadStatus = Expected<void, ContactsStoreError>;

struct ContactsStore {
  virtual ~ContactsStore() = default;

  /// Calls `visit` once for every contact, synchronously on the calling thread, sorted by family
  /// name and then given name as the user's locale sorts names. The contact passed lives only for
  /// the call. A store that cannot be read fails before the first visit: the reader sends each
  /// contact to the host as it is visited, and part of a store must never pass for the whole.
  virtual ContactsReadStatus enumerateContacts(
      const std::function<void(const Contact&)>& visit) = 0;
};

}  // namespace tavori
