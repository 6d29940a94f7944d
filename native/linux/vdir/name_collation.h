// The order in which people's names sort for the user: ICU collation for the user's locale.
#pragma once

#include <string>
#include <string_view>

#include "native/contacts/contacts_store.h"

struct UCollator;

namespace tavori::linux_platform {

/// The ICU locale id of a POSIX locale name: "sv_SE.UTF-8" and "sv_SE@euro" are "sv_SE"; the C
/// and POSIX locales and "" are "" (ICU's root order, the same for every language).
std::string icuLocaleId(std::string_view posixLocale);

/// The locale whose rules sort text for the user: the first of LC_ALL, LC_COLLATE and LANG that
/// is set and not empty, as an ICU locale id.
std::string collationLocale();

/// Sort keys of names: two names sort as the byte order of their keys. One collator serves a
/// whole run, so the locale's rules are loaded once.
class NameCollator {
 public:
  /// A locale ICU does not know sorts in the root order.
  explicit NameCollator(const std::string& locale);
  ~NameCollator();
  NameCollator(const NameCollator&) = delete;
  NameCollator& operator=(const NameCollator&) = delete;

  /// Appends the sort key of the UTF-8 `text` to `key`. A key ends in a zero byte and holds no
  /// other, so the keys of family name and given name appended one after the other compare as
  /// the family names and, where those are equal, the given names.
  void appendSortKey(std::string_view text, std::string& key);

  /// Appends the sort key of `contact`: its family name's, then its given name's. The contacts
  /// stores sort people by it.
  void appendSortKey(const Contact& contact, std::string& key) {
    appendSortKey(contact.familyName, key);
    appendSortKey(contact.givenName, key);
  }

 private:
  UCollator* collator_ = nullptr;
  std::u16string utf16_;  // reused for each conversion
};

}  // namespace tavori::linux_platform
