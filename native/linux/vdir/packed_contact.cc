/*
 * Turns a contact into one flat byte string and back. The packed form carries no field names or
 * tags, so packContact and Unpacker::contact agree only through the order in which they go through
 * the texts and lists: a field added, dropped or moved in one needs the same change in the other.
 * Packing appends to a string, while unpacking cuts what it has read off the front of a view.
 */
#include "native/linux/vdir/packed_contact.h"

#include <vector>

namespace tavori::linux_platform {

namespace {

void putSize(std::string& out, std::size_t size) {
  // Seven bits go out per byte, low bits first, and a set top bit says that more follow: 300
  // becomes 0xAC 0x02. Sizes up to 127 take one byte, and 0 is still written, as a single zero
  // byte.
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
      // Widened before the shift, because the masked byte is an int and a large size would shift
      // past its bits. 0xAC 0x02 gives 44, then 2 << 7 = 256, together 300.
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
    // Entries left from an earlier contact stay in place with their strings' capacity; the loop
    // overwrites both label and value, so none of their old text survives.
    list.resize(size());
    for (auto& entry : list) {
      text(entry.label);
      getValue(entry.value);
    }
  }

  std::string_view rest_;
};

}  // namespace

void packContact(const Contact& contact, std::string& out) {
  out.clear();
  for (const std::string* text : {&contact.givenName, &contact.middleName, &contact.familyName,
                                  &contact.organizationName, &contact.jobTitle})
    putText(out, *text);
  putList(out, contact.phoneNumbers, putText);
  putList(out, contact.emailAddresses, putText);
  putList(out, contact.postalAddresses, putAddress);
  putList(out, contact.contactRelations, putText);
}

void unpackContact(std::string_view packed, Contact& contact) { Unpacker(packed).contact(contact); }

}  // namespace tavori::linux_platform
