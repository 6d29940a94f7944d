/*
 * Joins a person's name in the order its script suggests: family name first and unspaced for
 * Chinese, Japanese and Korean letters, given name first with spaces otherwise. isFamilyFirst
 * classifies the given and family names through lettersOf, and format picks the parts and their
 * order from that. No state is kept between calls.
 */
#include "native/linux/session/icu_person_name_formatter.h"

#include <initializer_list>
#include <string_view>

#include <unicode/uscript.h>
#include <unicode/utf8.h>

namespace tavori::linux_platform {

namespace {

enum class Letters { none, familyFirst, givenFirst };

/// What the letters of `text` say about the name's order. Characters shared by all scripts
/// (spaces, digits, punctuation, combining marks, the prolonged sound mark) say nothing.
Letters lettersOf(std::string_view text) {
  // A letter of any other script settles the answer at once, while a family-first letter only sets
  // it for now: "李A" gives givenFirst, "12" gives none.
  Letters found = Letters::none;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return Letters::givenFirst;  // not text: nothing says to reverse the order
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) return Letters::givenFirst;
    switch (script) {
      case USCRIPT_COMMON:
      case USCRIPT_INHERITED:
      case USCRIPT_UNKNOWN: break;
      case USCRIPT_HAN:
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA:
      case USCRIPT_HANGUL: found = Letters::familyFirst; break;
      default: return Letters::givenFirst;
    }
  }
  return found;
}

// An empty part is neutral, so a lone "山田" is still family first, but one part in other letters
// puts the given name first.
bool isFamilyFirst(const PersonNameComponents& name) {
  Letters given = lettersOf(name.givenName);
  Letters family = lettersOf(name.familyName);
  if (given == Letters::givenFirst || family == Letters::givenFirst) return false;
  return given == Letters::familyFirst || family == Letters::familyFirst;
}

// An empty part is skipped along with its separator, so "Mary", "" and "Jones" give "Mary Jones"
// with a single space.
std::string join(std::initializer_list<const std::string*> parts, std::string_view separator) {
  std::string text;
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    if (!text.empty()) text += separator;
    text += *part;
  }
  return text;
}

}  // namespace

std::string IcuPersonNameFormatter::format(const PersonNameComponents& name) const {
  // The middle name is left out in this order: "山田" and "太郎" give "山田太郎".
  if (isFamilyFirst(name)) return join({&name.familyName, &name.givenName}, "");
  return join({&name.givenName, &name.middleName, &name.familyName}, " ");
}

}  // namespace tavori::linux_platform
