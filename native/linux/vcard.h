// A small vCard reader for the contacts store: the parts of vCard 3.0 and 4.0 (and the habits of
// older exports) that a contact of ours holds, read straight from a file's bytes.
//
// What it reads: N (family;given;middle;prefix;suffix), ORG (its first component), TITLE, TEL,
// EMAIL, ADR (pobox;ext;street;locality;region;code;country), RELATED with a text value, and the
// grouped X-ABRELATEDNAMES with the X-ABLabel of its group. Lines end in CRLF or LF; a line that
// starts with a space or a tab continues the one before. Values are unescaped (\, \; \n \N \\);
// quoted-printable values are decoded. A line that is malformed or not UTF-8 is skipped; the
// card keeps the rest. A card missing its END line ends where the next card or the file does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

struct ContentLine;

/// Reads many files in turn, reusing its buffers from one to the next.
class VCardReader {
 public:
  /// Calls `visit` once for each card in `text`, in the order of the file. The contact passed
  /// lives only for the call.
  void read(std::string_view text, const std::function<void(const Contact&)>& visit);

 private:
  /// Where a value of the current card sits, to find its label once the card is complete.
  enum class Field { phone, email, address, relation };
  struct GroupedValue {
    std::string group;
    Field field;
    std::size_t index;
  };

  void startCard();
  void endCard(const std::function<void(const Contact&)>& visit);
  void readProperty(const ContentLine& line);

  Contact contact_;
  bool haveName_ = false, haveOrganization_ = false, haveTitle_ = false;
  std::vector<GroupedValue> grouped_;
  std::vector<std::pair<std::string, std::string>> groupLabels_;  // X-ABLabel per group
  std::string line_, decoded_, label_;                            // reused scratch
};

/// Every card of `text`, in order.
std::vector<Contact> readVCards(std::string_view text);

}  // namespace tavori::linux_platform
