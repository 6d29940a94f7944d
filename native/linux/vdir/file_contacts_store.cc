#include "native/linux/vdir/file_contacts_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/ordered_work.h"
#include "common/xdg.h"
#include "native/linux/stores/store_messages.h"
#include "native/linux/vcard/vcard.h"
#include "native/linux/vdir/name_collation.h"
#include "native/linux/vdir/packed_contact.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

namespace {

/// The names in `folder` that do not start with a dot and are folders or regular files ending
/// in ".vcf", in byte order. False when the folder cannot be listed or the kind of an entry that
/// may be wanted cannot be told (a link that leads nowhere, say): something of the user's
/// address books would go missing unseen.
bool bookEntries(const fs::path& folder, EntryKind kind, std::vector<std::string>& names) {
  auto listing = listFolder(folder, kind, [kind](std::string_view name) {
    return !name.starts_with('.') && (kind == EntryKind::folder || name.ends_with(".vcf"));
  });
  if (!listing || !listing->complete) return false;
  names = std::move(listing->names);
  return true;
}

/// Bytes that stay where they are put, in blocks that are never moved or copied: holding a whole
/// address book costs about its text and nothing for growing.
class Arena {
 public:
  std::string_view store(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > room_) {
      std::size_t size = std::max(blockSize, bytes.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
    }
    std::memcpy(next_, bytes.data(), bytes.size());
    std::string_view stored(next_, bytes.size());
    next_ += bytes.size();
    room_ -= bytes.size();
    return stored;
  }

 private:
  static constexpr std::size_t blockSize = 256 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

struct Entry {
  std::string_view sortKey;
  std::string_view contact;
};

/// Contacts read, with their sort keys, packed into an arena of their own.
struct ReadContacts {
  Arena arena;
  std::vector<Entry> entries;
  bool readable = true;
};

/// Sort keys and packed forms of the contacts of vCard texts, one text after another.
class ContactPacker {
 public:
  explicit ContactPacker(const std::string& locale, ReadContacts& into)
      : collator_(locale), into_(into) {}

  void read(std::string_view text) {
    reader_.read(text, [this](const Contact& contact) {
      sortKey_.clear();
      collator_.appendSortKey(contact, sortKey_);
      packContact(contact, packed_);
      into_.entries.push_back({into_.arena.store(sortKey_), into_.arena.store(packed_)});
    });
  }

 private:
  NameCollator collator_;
  VCardReader reader_;
  ReadContacts& into_;
  std::string sortKey_, packed_;
};

/// Card files read by one task: enough that a task's collator and reader pay for themselves,
/// few enough that every worker gets a share of a small address book.
constexpr std::size_t cardFilesPerTask = 64;

}  // namespace

/// Every card file of the books, in the order of their paths; false when a folder cannot be
/// listed.
bool FileContactsStore::listCardFiles(std::vector<std::string>& files) const {
  std::vector<std::string> books, cards, accountBooks;
  if (!bookEntries(root_, EntryKind::folder, books)) return false;
  // Plain strings: a path object keeps each of its parts as a path of its own, which for a
  // hundred thousand cards costs more than the cards.
  auto add = [&](const fs::path& book) {
    for (const std::string& card : cards) files.push_back(book.string() + '/' + card);
  };
  for (const std::string& book : books) {
    fs::path folder = root_ / book;
    if (!bookEntries(folder, EntryKind::file, cards)) return false;
    if (!cards.empty()) {
      add(folder);
      continue;
    }
    // A folder of folders without cards of its own is an account (as in calendars/): each
    // sync account keeps its books apart, so one account's books never reach the other's server.
    if (!bookEntries(folder, EntryKind::folder, accountBooks)) return false;
    for (const std::string& inner : accountBooks) {
      if (!bookEntries(folder / inner, EntryKind::file, cards)) return false;
      add(folder / inner);
    }
  }
  return true;
}

ContactsReadStatus FileContactsStore::enumerateContacts(
    const std::function<void(const Contact&)>& visit) {
  std::error_code error;
  // No contacts folder at all: the user has no address books yet.
  bool noBooks = fs::symlink_status(root_, error).type() == fs::file_type::not_found;
  std::vector<std::string> files;
  if (!noBooks && !listCardFiles(files)) return ContactsStoreError{store_messages::bookUnlisted};

  // Each part is read, decoded, keyed and packed on a worker, then copied into one arena in the
  // order of the files, so that what waits for the sort is packed as tightly as one thread
  // packs it; the stable sort keeps that order among names that sort alike.
  ReadContacts all;
  const std::size_t tasks = (files.size() + cardFilesPerTask - 1) / cardFilesPerTask;
  runInOrder<ReadContacts>(
      tasks, workers_,
      [&](std::size_t task) {
        ReadContacts part;
        ContactPacker packer(locale_, part);
        std::string buffer;
        std::size_t last = std::min(files.size(), (task + 1) * cardFilesPerTask);
        for (std::size_t at = task * cardFilesPerTask; at < last && part.readable; ++at) {
          part.readable = readFileInto(files[at], buffer).ok();
          if (part.readable) packer.read(buffer);
        }
        return part;
      },
      [&](ReadContacts& part) {
        all.readable = all.readable && part.readable;
        for (const Entry& entry : part.entries)
          all.entries.push_back({all.arena.store(entry.sortKey), all.arena.store(entry.contact)});
      });
  if (!all.readable) return ContactsStoreError{store_messages::cardUnreadable};

  std::vector<Entry>& entries = all.entries;
  // Stable, so that people whose names sort alike keep the order of their files.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
  Contact contact;
  for (const Entry& entry : entries) {
    unpackContact(entry.contact, contact);
    visit(contact);
  }
  return {};
}

fs::path contactsRoot() {
  fs::path data = dataHome();
  return data.empty() ? data : data / "contacts";
}

}  // namespace tavori::linux_platform
