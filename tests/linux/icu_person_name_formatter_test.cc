// The Linux person-name formatter's default style, as the sign-in reply's "fullName" uses it.
#include <string>

#include <gtest/gtest.h>

#include "native/linux/session/icu_person_name_formatter.h"

namespace tavori {
namespace {

// One row of the table. Components a row doesn't name stay at their defaults, so a row such as
// `{.middleName = "Ann"}` tests a name with that part alone.
struct NameCase {
  const char* intent;
  // The row that fills this in by position relies on the order prefix, given, middle, family,
  // suffix, nickname; reordering the members would change what it tests.
  PersonNameComponents name;
  const char* expected;
};

// The rows fix two layouts. Normally the given, middle and family names that are present are
// joined by single spaces. When the given and family names present are all Han, kana or Hangul,
// the family name leads without a space and the middle name is dropped. One Latin letter is enough
// to go back to the first layout: 太郎A with 山田 gives "太郎A 山田", while 太郎 with 山田 gives "山田太郎".
TEST(PersonNameFormatter, DefaultStyle) {
  // The combining-mark row expects the same bytes it passes in, so a formatter that composed "e"
  // and its mark into one character would fail it.
  const NameCase cases[] = {
      {.intent = "given first with a space",
       .name = {.givenName = "Mary", .familyName = "Jones"},
       .expected = "Mary Jones"},
      {.intent = "middle name between them",
       .name = {.givenName = "Mary", .middleName = "Ann", .familyName = "Jones"},
       .expected = "Mary Ann Jones"},
      {.intent = "prefix, suffix and nickname are not shown",
       .name = {"Dr.", "Mary", "", "Jones", "PhD", "Molly"},
       .expected = "Mary Jones"},
      {.intent = "given name alone", .name = {.givenName = "Mary"}, .expected = "Mary"},
      {.intent = "family name alone", .name = {.familyName = "Jones"}, .expected = "Jones"},
      {.intent = "middle name alone", .name = {.middleName = "Ann"}, .expected = "Ann"},
      {.intent = "no gap where the given name is missing",
       .name = {.middleName = "Ann", .familyName = "Jones"},
       .expected = "Ann Jones"},
      {.intent = "nickname alone", .name = {.nickname = "Molly"}, .expected = ""},
      {.intent = "nothing", .name = {}, .expected = ""},
      {.intent = "Cyrillic",
       .name = {.givenName = "Иван", .familyName = "Петров"},
       .expected = "Иван Петров"},
      {.intent = "Arabic",
       .name = {.givenName = "محمد", .familyName = "علي"},
       .expected = "محمد علي"},
      {.intent = "Latin letters with combining marks",
       .name = {.givenName = "Zoe\xCC\x88", .familyName = "Cha\xCC\x81vez"},
       .expected = "Zoe\xCC\x88 Cha\xCC\x81vez"},
      {.intent = "Han: family first, no space",
       .name = {.givenName = "太郎", .familyName = "山田"},
       .expected = "山田太郎"},
      {.intent = "Han: middle name left out",
       .name = {.givenName = "太郎", .middleName = "一", .familyName = "山田"},
       .expected = "山田太郎"},
      {.intent = "Hiragana",
       .name = {.givenName = "はなこ", .familyName = "やまだ"},
       .expected = "やまだはなこ"},
      {.intent = "Katakana with the prolonged sound mark shared by both kana",
       .name = {.givenName = "ジョー", .familyName = "スミス"},
       .expected = "スミスジョー"},
      {.intent = "Hangul", .name = {.givenName = "길동", .familyName = "홍"}, .expected = "홍길동"},
      {.intent = "Han given and kana family",
       .name = {.givenName = "花子", .familyName = "さとう"},
       .expected = "さとう花子"},
      {.intent = "Han family name alone", .name = {.familyName = "山田"}, .expected = "山田"},
      {.intent = "Han given name alone", .name = {.givenName = "太郎"}, .expected = "太郎"},
      {.intent = "Latin given, Han family: given first",
       .name = {.givenName = "Mary", .familyName = "山田"},
       .expected = "Mary 山田"},
      {.intent = "Han with a Latin letter: given first",
       .name = {.givenName = "太郎A", .familyName = "山田"},
       .expected = "太郎A 山田"},
  };
  for (const NameCase& row : cases) {
    SCOPED_TRACE(row.intent);
    // Each row gets a new formatter, so no result can depend on the rows before it.
    EXPECT_EQ(linux_platform::IcuPersonNameFormatter().format(row.name), row.expected);
  }
}

}  // namespace
}  // namespace tavori
