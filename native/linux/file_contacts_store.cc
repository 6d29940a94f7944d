#include "native/linux/file_contacts_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/xdg.h"
#include "native/linux/linux_platform.h"
#include "native/linux/name_collation.h"
#include "native/linux/packed_contact.h"
#include "native/linux/vcard.h"

namespace tavori::linux_platform {

namespace fs = std::filesystem;

namespace {

/// The names in `folder` that do not start with a dot and are folders (`folders`) or regular
/// files ending in ".vcf", in byte order. False when the folder cannot be listed or the kind of
/// an entry that may be wanted cannot be told (a link that leads nowhere, say): something of the
/// user's address books would go missing unseen.
bool listFolder(const fs::path& folder, bool folders, std::vector<std::string>& names) {
  names.clear();
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.starts_with('.') || (!folders && !name.ends_with(".vcf"))) continue;
    std::error_code kindError;
    bool wanted = folders ? entry->is_directory(kindError) : entry->is_regular_file(kindError);
    if (kindError) return false;
    if (wanted) names.push_back(std::move(name));
  }
  if (error) return false;
  std::sort(names.begin(), names.end());
  return true;
}

/// Reads the whole file at `path` into `buffer`, which keeps its capacity from one file to the
/// next so that reading ten thousand small files allocates once.
bool readWhole(const fs::path& path, std::string& buffer, std::string_view& content) {
  if (!readFileInto(path, buffer)) return false;
  content = buffer;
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

}  // namespace

bool FileContactsStore::enumerateContacts(const std::function<void(const Contact&)>& visit) {
  std::error_code error;
  // No contacts folder at all: the user has no address books yet.
  bool noBooks = fs::symlink_status(root_, error).type() == fs::file_type::not_found;
  if (noBooks && !otherCards_) return true;
  std::vector<std::string> books, cards;
  if (!noBooks && !listFolder(root_, true, books)) return false;

  NameCollator collator(locale_);
  VCardReader reader;
  Arena arena;
  std::vector<Entry> entries;
  std::string buffer, sortKey, packed;
  auto keep = [&](const Contact& contact) {
    sortKey.clear();
    collator.appendSortKey(contact.familyName, sortKey);
    collator.appendSortKey(contact.givenName, sortKey);
    packContact(contact, packed);
    entries.push_back({arena.store(sortKey), arena.store(packed)});
  };
  auto readCards = [&](const fs::path& book) {
    for (const std::string& card : cards) {
      std::string_view text;
      if (!readWhole(book / card, buffer, text)) return false;
      reader.read(text, keep);
    }
    return true;
  };
  if (otherCards_) otherCards_([&](std::string_view text) { reader.read(text, keep); });
  std::vector<std::string> accountBooks;
  for (const std::string& book : books) {
    fs::path folder = root_ / book;
    if (!listFolder(folder, false, cards)) return false;
    if (!cards.empty()) {
      if (!readCards(folder)) return false;
      continue;
    }
    // A folder of folders without cards of its own is an account (as in calendars/): each
    // sync account keeps its books apart, so one account's books never reach the other's server.
    if (!listFolder(folder, true, accountBooks)) return false;
    for (const std::string& inner : accountBooks)
      if (!listFolder(folder / inner, false, cards) || !readCards(folder / inner)) return false;
  }

  // Stable, so that people whose names sort alike keep the order of their files.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sortKey < b.sortKey; });
  Contact contact;
  for (const Entry& entry : entries) {
    unpackContact(entry.contact, contact);
    visit(contact);
  }
  return true;
}

fs::path contactsRoot() {
  fs::path data = dataHome();
  return data.empty() ? data : data / "contacts";
}

std::unique_ptr<ContactsStore> openContactsStore() {
  return std::make_unique<FileContactsStore>(contactsRoot(), collationLocale());
}

}  // namespace tavori::linux_platform
