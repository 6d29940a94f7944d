// A small vCard reader for the contacts store: the parts of vCard 3.0 and 4.0 (and the habits of
// older exports) that a contact of ours holds, read straight from a file's bytes.
//
// What it reads: N (family;given;middle;prefix;suffix), ORG (its first component), TITLE, TEL,
// EMAIL, ADR (pobox;ext;street;locality;region;code;country), RELATED with a text value, and the
// grouped X-ABRELATEDNAMES with the X-ABLabel of its group. Lines end in LF, CR LF or CR CR LF,
// or, in a file without any LF, in a bare CR; a line that starts with a space or a tab continues
// the one before. Values are unescaped (\, \; \n \N \\); quoted-printable values are decoded, and
// so is a value in the CHARSET its line declares. A file is UTF-8, or UTF-16 with a byte-order
// mark. A line that is malformed, in an unknown charset or whose bytes do not decode is skipped;
// the card keeps the rest. A card missing its END line ends where the next card or the file does.
// A card nested in an AGENT property of vCard 2.1 belongs to the card around it and is not read.
//
// The lines are cut and unfolded by vcard_lines.h and their bytes decoded by vcard_charset.h;
// vcard.cc builds the contact from what they give.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/contacts/contacts_store.h"

namespace tavori::linux_platform {

struct CardBuilder;

/// Reads many files in turn, reusing its buffers from one to the next.
class VCardReader {
 public:
  VCardReader();
  ~VCardReader();

  /// Calls `visit` once for each card in `text`, in the order of the file. The contact passed
  /// lives only for the call.
  void read(std::string_view text, const std::function<void(const Contact&)>& visit);

 private:
  std::unique_ptr<CardBuilder> card_;
};

/// Every card of `text`, in order.
std::vector<Contact> readVCards(std::string_view text);

}  // namespace tavori::linux_platform
