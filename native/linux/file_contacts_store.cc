#include "native/linux/file_contacts_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "native/linux/linux_platform.h"
#include "native/linux/name_collation.h"
#include "native/linux/vcard.h"
#include "common/files.h"
#include "common/xdg.h"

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

// A contact waits for the sort packed into one string: each text as its length (seven bits a
// byte, low bits first) and its bytes, each list as its length and its entries. That is little
// more than the contact's own text, where the Contact itself would take several times as much.

void putSize(std::string& out, std::size_t size) {
  for (; size >= 0x80; size >>= 7) out += static_cast<char>((size & 0x7F) | 0x80);
  out += static_cast<char>(size);
}

void putText(std::string& out, std::string_view text) {
  putSize(out, text.size());
  out.append(text);
}

template <typename Value, typename Put>
void putList(std::string& out, const std::vector<LabeledValue<Value>>& list, Put putValue) {
  putSize(out, list.size());
  for (const auto& entry : list) {
    putText(out, entry.label);
    putValue(out, entry.value);
  }
}

void putAddress(std::string& out, const PostalAddress& address) {
  for (const std::string* text :
       {&address.street, &address.city, &address.state, &address.postalCode, &address.country})
    putText(out, *text);
}

void pack(const Contact& contact, std::string& out) {
  out.clear();
  for (const std::string* text : {&contact.givenName, &contact.middleName, &contact.familyName,
                                  &contact.organizationName, &contact.jobTitle})
    putText(out, *text);
  putList(out, contact.phoneNumbers, putText);
  putList(out, contact.emailAddresses, putText);
  putList(out, contact.postalAddresses, putAddress);
  putList(out, contact.contactRelations, putText);
}

/// Reads what pack wrote, into a contact whose strings keep their capacity between contacts.
class Unpacker {
 public:
  explicit Unpacker(std::string_view packed) : rest_(packed) {}

  void contact(Contact& contact) {
    for (std::string* text : {&contact.givenName, &contact.middleName, &contact.familyName,
                              &contact.organizationName, &contact.jobTitle})
      this->text(*text);
    list(contact.phoneNumbers, [this](std::string& value) { text(value); });
    list(contact.emailAddresses, [this](std::string& value) { text(value); });
    list(contact.postalAddresses, [this](PostalAddress& address) {
      for (std::string* part :
           {&address.street, &address.city, &address.state, &address.postalCode, &address.country})
        text(*part);
    });
    list(contact.contactRelations, [this](std::string& value) { text(value); });
  }

 private:
  std::size_t size() {
    std::size_t size = 0;
    for (int shift = 0;; shift += 7) {
      auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      size |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return size;
    }
  }

  void text(std::string& out) {
    std::size_t length = size();
    out.assign(rest_.substr(0, length));
    rest_.remove_prefix(length);
  }

  template <typename Value, typename Get>
  void list(std::vector<LabeledValue<Value>>& list, Get getValue) {
    list.resize(size());
    for (auto& entry : list) {
      text(entry.label);
      getValue(entry.value);
    }
  }

  std::string_view rest_;
};

struct Entry {
  std::string_view sortKey;
  std::string_view contact;
};

}  // namespace

bool FileContactsStore::enumerateContacts(const std::function<void(const Contact&)>& visit) {
  std::error_code error;
  // No contacts folder at all: the user has no address books yet.
  if (fs::symlink_status(root_, error).type() == fs::file_type::not_found) return true;
  std::vector<std::string> books, cards;
  if (!listFolder(root_, true, books)) return false;

  NameCollator collator(locale_);
  VCardReader reader;
  Arena arena;
  std::vector<Entry> entries;
  std::string buffer, sortKey, packed;
  auto keep = [&](const Contact& contact) {
    sortKey.clear();
    collator.appendSortKey(contact.familyName, sortKey);
    collator.appendSortKey(contact.givenName, sortKey);
    pack(contact, packed);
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
    Unpacker(entry.contact).contact(contact);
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
