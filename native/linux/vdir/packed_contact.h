// A contact packed into one string while the contacts store sorts a whole address book.
//
// Each text is its length (seven bits a byte, low bits first) and its bytes, each list its length
// and its entries. That is little more than the contact's own text, where a Contact itself would
// take several times as much.
#pragma once

#include <string>
#include <string_view>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

/// Replaces `out` with `contact` packed.
void packContact(const Contact& contact, std::string& out);

/// Replaces `contact` with what packContact wrote into `packed`; its strings and lists keep their
/// capacity, so unpacking one contact after another allocates little. Only packContact's output
/// may be given.
void unpackContact(std::string_view packed, Contact& contact);

}  // namespace tavori::linux_platform
