// The contacts store of the Linux helper: vCard address books on disk, as khard and vdirsyncer
// keep them.
//
//   ${XDG_DATA_HOME:-$HOME/.local/share}/contacts/<address book>/<item>.vcf
//   ${XDG_DATA_HOME:-$HOME/.local/share}/contacts/<account>/<address book>/<item>.vcf
//
// Every folder under the root is an address book (a vdir), unless it holds folders and no cards:
// then it is an account, and each of its folders is a book. Every *.vcf file in a book holds one
// or more vCards. Names that start with a dot, files directly under the root or an account,
// files of other kinds and folders further down are not part of any book. A missing root is an
// empty store.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

class FileContactsStore : public ContactsStore {
 public:
  /// Cards of another store read together with the books: `visit` is called with each card's
  /// vCard text.
  using CardSource = std::function<void(const std::function<void(std::string_view)>& visit)>;

  /// Reads nothing yet. `locale` is the ICU locale whose rules order the names. The cards of
  /// `otherCards` (the desktop's address books) come before the books' among names that sort
  /// alike.
  /// `workers` threads read the card files.
  FileContactsStore(std::filesystem::path root, std::string locale, CardSource otherCards = {},
                    unsigned workers = 1)
      : root_(std::move(root)),
        locale_(std::move(locale)),
        otherCards_(std::move(otherCards)),
        workers_(workers) {}

  /// Reads every book afresh, then visits the contacts sorted by family name and then given
  /// name; contacts whose names compare equal keep the order of their files' paths and their
  /// order within a file. Fails, before visiting anyone, when the root, a book or a card file
  /// cannot be read.
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override;

 private:
  bool listCardFiles(std::vector<std::string>& files) const;

  std::filesystem::path root_;
  std::string locale_;
  CardSource otherCards_;
  unsigned workers_;
};

/// Where the address books live: dataHome()/contacts; empty (no books) without a home folder.
std::filesystem::path contactsRoot();

}  // namespace tavori::linux_platform
