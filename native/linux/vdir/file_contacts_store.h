// The vdir store's contacts: vCard address books on disk, as khard and vdirsyncer keep them; the
// layout (books, accounts, what is skipped) is in docs/contacts.md. A missing root is an empty
// store.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

class FileContactsStore : public ContactsStore {
 public:
  /// Reads nothing yet. `locale` is the ICU locale whose rules order the names (NameCollator's
  /// sort key of a contact). `workers` threads read the card files.
  FileContactsStore(std::filesystem::path root, std::string locale, unsigned workers = 1)
      : root_(std::move(root)), locale_(std::move(locale)), workers_(workers) {}

  /// Reads every book afresh, then visits the contacts sorted by family name and then given
  /// name; contacts whose names compare equal keep the order of their files' paths and their
  /// order within a file. Fails, before visiting anyone, when the root, a book or a card file
  /// cannot be read.
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override;

 private:
  bool listCardFiles(std::vector<std::string>& files) const;

  std::filesystem::path root_;
  std::string locale_;
  unsigned workers_;
};

/// Where the address books live: dataHome()/contacts; empty (no books) without a home folder.
std::filesystem::path contactsRoot();

}  // namespace tavori::linux_platform
