#include "native/linux/vdir/name_collation.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

namespace tavori::linux_platform {

std::string icuLocaleId(std::string_view posixLocale) {
  // The codeset and the modifier mean nothing to ICU's locale ids.
  std::string_view name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "";
  return std::string(name);
}

std::string collationLocale() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"})
    if (const char* value = std::getenv(variable); value && value[0]) return icuLocaleId(value);
  return "";
}

NameCollator::NameCollator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  collator_ = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator_ = ucol_open("", &status);
    if (U_FAILURE(status)) collator_ = nullptr;
  }
}

NameCollator::~NameCollator() {
  if (collator_) ucol_close(collator_);
}

void NameCollator::appendSortKey(std::string_view text, std::string& key) {
  if (collator_ && text.size() < std::numeric_limits<std::int32_t>::max() / 2) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    utf16_.resize(text.size());  // never more UTF-16 units than UTF-8 bytes
    u_strFromUTF8(utf16_.data(), static_cast<std::int32_t>(utf16_.size()), &length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    std::size_t offset = key.size();
    for (std::int32_t room = 64; U_SUCCESS(status);) {
      key.resize(offset + static_cast<std::size_t>(room));
      auto* result = reinterpret_cast<std::uint8_t*>(key.data() + offset);
      std::int32_t needed = ucol_getSortKey(collator_, utf16_.data(), length, result, room);
      if (needed > room) {
        room = needed;
        continue;
      }
      key.resize(offset + static_cast<std::size_t>(needed));  // `needed` counts the final zero
      if (needed > 0) return;
      break;  // ICU could not make a key
    }
    key.resize(offset);
  }
  // No collator, or text ICU refused (the reader lets no malformed UTF-8 through): byte order.
  key.append(text);
  key += '\0';
}

}  // namespace tavori::linux_platform
