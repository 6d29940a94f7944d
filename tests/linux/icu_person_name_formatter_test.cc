// The Linux person-name formatter's default style, as the sign-in reply's "fullName" uses it.
#include <string>

#include <gtest/gtest.h>

#include "native/linux/icu_person_name_formatter.h"

namespace tavori {
namespace {

struct NameCase {
  const char* intent;
  PersonNameComponents name;
  const char* expected;
};

TEST(PersonNameFormatter, DefaultStyle) {
  const NameCase cases[] = {
      {"given first with a space", {.givenName = "Mary", .familyName = "Jones"}, "Mary Jones"},
      {"middle name between them",
       {.givenName = "Mary", .middleName = "Ann", .familyName = "Jones"}, "Mary Ann Jones"},
      {"prefix, suffix and nickname are not shown",
       {"Dr.", "Mary", "", "Jones", "PhD", "Molly"}, "Mary Jones"},
      {"given name alone", {.givenName = "Mary"}, "Mary"},
      {"family name alone", {.familyName = "Jones"}, "Jones"},
      {"middle name alone", {.middleName = "Ann"}, "Ann"},
      {"no gap where the given name is missing",
       {.middleName = "Ann", .familyName = "Jones"}, "Ann Jones"},
      {"nickname alone", {.nickname = "Molly"}, ""},
      {"nothing", {}, ""},
      {"Cyrillic", {.givenName = "Иван", .familyName = "Петров"}, "Иван Петров"},
      {"Arabic", {.givenName = "محمد", .familyName = "علي"}, "محمد علي"},
      {"Latin letters with combining marks",
       {.givenName = "Zoe\xCC\x88", .familyName = "Cha\xCC\x81vez"}, "Zoe\xCC\x88 Cha\xCC\x81vez"},
      {"Han: family first, no space", {.givenName = "太郎", .familyName = "山田"}, "山田太郎"},
      {"Han: middle name left out",
       {.givenName = "太郎", .middleName = "一", .familyName = "山田"}, "山田太郎"},
      {"Hiragana", {.givenName = "はなこ", .familyName = "やまだ"}, "やまだはなこ"},
      {"Katakana with the prolonged sound mark shared by both kana",
       {.givenName = "ジョー", .familyName = "スミス"}, "スミスジョー"},
      {"Hangul", {.givenName = "길동", .familyName = "홍"}, "홍길동"},
      {"Han given and kana family", {.givenName = "花子", .familyName = "さとう"}, "さとう花子"},
      {"Han family name alone", {.familyName = "山田"}, "山田"},
      {"Han given name alone", {.givenName = "太郎"}, "太郎"},
      {"Latin given, Han family: given first",
       {.givenName = "Mary", .familyName = "山田"}, "Mary 山田"},
      {"Han with a Latin letter: given first",
       {.givenName = "太郎A", .familyName = "山田"}, "太郎A 山田"},
  };
  for (const NameCase& row : cases) {
    SCOPED_TRACE(row.intent);
    EXPECT_EQ(linux_platform::IcuPersonNameFormatter().format(row.name), row.expected);
  }
}

}  // namespace
}  // namespace tavori
