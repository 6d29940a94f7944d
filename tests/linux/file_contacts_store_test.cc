// The file contacts store on real address books in a temporary folder.
#include "native/linux/vdir/file_contacts_store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/linux/linux_platform.h"
#include "native/linux/vdir/name_collation.h"
#include "unit/temp_folder.h"
#include "unit/temp_home.h"
#include "unit/test_files.h"

namespace tavori::linux_platform {
namespace {

namespace fs = std::filesystem;

// Tests lay out cards below root_, then enumerate() reads them back as plain strings that can be
// compared in one go. The fixture only works out the path of root_ and never creates it, so a test
// that writes nothing sees a store whose folder is missing.
class FileContactsStoreTest : public ::testing::Test {
 protected:
  void write(const fs::path& relative, std::string_view text) {
    testing::writeFile(root_ / relative, text);
  }

  // Builds one vCard with CRLF line ends; card("Lee", "Kim", "3") holds the lines N:Lee;Kim;;; and
  // TEL:3. The text goes in unescaped, so a semicolon or line break in a name would change the
  // fields. Results can be joined with + to put several cards in one file.
  static std::string card(std::string_view family, std::string_view given,
                          std::string_view tel = "") {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:";
    text.append(family).append(";").append(given).append(";;;\r\n");
    if (!tel.empty()) text.append("TEL:").append(tel).append("\r\n");
    return text + "END:VCARD\r\n";
  }

  /// "Family, Given [tel]" of each contact visited, or nullopt when the enumeration failed.
  std::optional<std::vector<std::string>> enumerate(const std::string& locale = "en_US",
                                                    unsigned workers = 1) {
    // A new store for each call, so that locale and workers can vary over the same files and
    // nothing carries over from an earlier enumeration.
    FileContactsStore store(root_, locale, workers);
    std::vector<std::string> seen;
    bool read = store
                    .enumerateContacts([&seen](const Contact& contact) {
                      std::string line = contact.familyName + ", " + contact.givenName;
                      // Tests whose names are all alike use the phone number to tell the cards
                      // apart. A card without one ends after the given name, and an empty family
                      // name leaves ", Cher".
                      for (const auto& phone : contact.phoneNumbers) line += " " + phone.value;
                      seen.push_back(line);
                    })
                    .ok();
    // Set before the early return, because nullopt drops the names and a test could not otherwise
    // see that contacts were handed out ahead of a failure.
    visited_ = seen.size();
    if (!read) return std::nullopt;
    return seen;
  }

  // These three are initialised in the order of their declaration, each from the one before, so
  // they must not be reordered. root_ lies one level down so that a test can remove it, or put a
  // file in its place, while the temporary folder stays.
  testing::TemporaryFolder temporary_{"contacts-store"};
  fs::path folder_ = temporary_.path();
  fs::path root_ = folder_ / "contacts";
  std::size_t visited_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(FileContactsStoreTest, SortsByFamilyThenGivenNameAsTheLocaleSortsThem) {
  // The cards are scattered over files and books so that reading order cannot pass for sorted
  // order. Byte order would fail too: it puts "Hans" before "anna" and "Á" after "Z".
  write("personal/1.vcf", card("Zeller", "Hans") + card("adams", "Ann"));
  write("personal/2.vcf", card("Åström", "Ebba"));
  write("work/a.vcf", card("Ábel", "Béla") + card("Adams", "Zoe") + card("Adams", "bob"));
  write("work/b.vcf", card("", "Cher") + card("Ødegaard", "Ole") + card("Zeller", "anna"));

  // Accents and case count only between names that are otherwise alike; lower case first.
  const Names rootOrder{", Cher",        "Ábel, Béla",   "adams, Ann",
                        "Adams, bob",    "Adams, Zoe",   "Åström, Ebba",
                        "Ødegaard, Ole", "Zeller, anna", "Zeller, Hans"};
  struct Row {
    const char* locale;
    Names order;
  } rows[] = {
      {"en_US", rootOrder},
      // Swedish sorts Å and Ö (and the Danish Ø with it) as letters after Z.
      {"sv_SE",
       {", Cher", "Ábel, Béla", "adams, Ann", "Adams, bob", "Adams, Zoe", "Zeller, anna",
        "Zeller, Hans", "Åström, Ebba", "Ødegaard, Ole"}},
      // The root order serves the C locale and locales ICU does not know.
      {"", rootOrder},
      {"xx_YY", rootOrder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    EXPECT_EQ(enumerate(row.locale), row.order);
  }
}

TEST_F(FileContactsStoreTest, NamesThatSortAlikeKeepTheOrderOfBooksFilesAndCards) {
  // Books and files go in byte order of their names, cards in the order of their file.
  write("b/1.vcf", card("Lee", "Kim", "3"));
  write("a/2.vcf", card("Lee", "Kim", "1") + card("Lee", "Kim", "2"));
  write("a b/0.vcf", card("Lee", "Kim", "0"));  // "a" < "a b", though "a/" > "a "
  write("b/0.vcf", card("Lee", "Kim", "2b"));
  // Names compare as bytes, not as numbers, so "10.vcf" comes before "2.vcf" and 1a leads the
  // list. Book "a" thus gives 1a, 1, 2, then "a b" gives 0, and "b" gives 2b, 3.
  write("a/10.vcf", card("Lee", "Kim", "1a"));

  EXPECT_EQ(enumerate(), (Names{"Lee, Kim 1a", "Lee, Kim 1", "Lee, Kim 2", "Lee, Kim 0",
                                "Lee, Kim 2b", "Lee, Kim 3"}));
}

TEST_F(FileContactsStoreTest, SeveralWorkersGiveTheOrderOfOne) {
  // Enough files that the reading is shared out in several parts, in books of an account and
  // not, with many names that sort alike so that the order of the files shows.
  for (int i = 0; i < 400; ++i) {
    // Every third file goes to one of two books inside "account", the others to book0 to book4: 6
    // lands in account/inner0, 5 in book0. "account" itself gets no card, which would turn it into
    // a book.
    std::string book =
        i % 3 == 0 ? "account/inner" + std::to_string(i % 2) : "book" + std::to_string(i % 5);
    write(book + "/" + std::to_string(i) + ".vcf",
          card(i % 4 ? "Lee" : "Åberg", "Kim", std::to_string(i)) +
              card("Zeta" + std::to_string(i % 7), "Al", std::to_string(i)));
  }
  // One worker sets the order the others are held to. The count of 800, two cards from each of 400
  // files, makes sure the runs do not merely agree on an incomplete list.
  std::optional<Names> alone = enumerate("sv_SE", 1);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->size(), 800u);
  for (unsigned workers : {2u, 3u, 8u}) EXPECT_EQ(enumerate("sv_SE", workers), alone) << workers;
}

TEST_F(FileContactsStoreTest, ReadsOnlyVcfFilesInBookFolders) {
  write("book/person.vcf", card("Kept", "A"));
  write("book/notes.txt", card("Ignored", "Text"));
  write("book/.hidden.vcf", card("Ignored", "Hidden"));
  write("book/nested/deeper.vcf", card("Ignored", "Nested"));
  write(".trash/gone.vcf", card("Ignored", "Hidden book"));
  write("loose.vcf", card("Ignored", "Not in a book"));
  // A book with nothing to read must add no contact and must not fail the enumeration either; the
  // same goes for the folder below whose name ends in .vcf.
  write("empty-book/.keep", "");
  fs::create_directories(root_ / "book" / "folder.vcf");

  EXPECT_EQ(enumerate(), (Names{"Kept, A"}));
}

// Cards directly in a folder decide what it is: with a visible .vcf file it is a book, without one
// its subfolders are the books. The lookup stops there, so a card is found at most three names
// below the root, as in account/book/a.vcf.
TEST_F(FileContactsStoreTest, AFolderOfFoldersWithoutCardsIsAnAccountOfBooks) {
  struct Row {
    const char* intent;
    std::vector<std::pair<const char*, std::string>> files;
    Names read;
  } rows[] = {
      {.intent = "books of two accounts beside a book of the root",
       .files = {{"family/a.vcf", card("Lee", "Ann")},
                 {"home/friends/b.vcf", card("Lee", "Bo")},
                 {"work/colleagues/c.vcf", card("Lee", "Cy")},
                 {"work/partners/d.vcf", card("Lee", "Di")}},
       .read = {"Lee, Ann", "Lee, Bo", "Lee, Cy", "Lee, Di"}},
      {.intent = "names that sort alike keep the order of account, book and file",
       .files = {{"b/1.vcf", card("Lee", "Kim", "3")},
                 {"a/y/1.vcf", card("Lee", "Kim", "2")},
                 {"a/x/1.vcf", card("Lee", "Kim", "1")}},
       .read = {"Lee, Kim 1", "Lee, Kim 2", "Lee, Kim 3"}},
      {.intent = "a folder with a card of its own is a book, and its folders are not read",
       .files = {{"book/a.vcf", card("Lee", "Ann")},
                 {"book/nested/b.vcf", card("Ignored", "Nested")}},
       .read = {"Lee, Ann"}},
      {.intent = "files of other kinds do not make an account a book",
       .files = {{"account/notes.txt", card("Ignored", "Text")},
                 {"account/.hidden.vcf", card("Ignored", "Hidden")},
                 {"account/book/a.vcf", card("Lee", "Ann")}},
       .read = {"Lee, Ann"}},
      {.intent = "hidden books of an account and a third level are not read",
       .files = {{"account/.trash/a.vcf", card("Ignored", "Hidden book")},
                 {"account/book/deeper/b.vcf", card("Ignored", "Third level")}},
       .read = {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // The rows share one root, and a file left from the row before could turn an account into a
    // book.
    fs::remove_all(root_);
    for (const auto& [path, text] : row.files) write(path, text);
    // An empty list in a row still asks for success: enumerate() has to return an empty list, not
    // nullopt.
    EXPECT_EQ(enumerate(), row.read);
  }
}

TEST_F(FileContactsStoreTest, NoAddressBooksIsAnEmptyStore) {
  // The root does not exist yet at this point; after the next line it exists but is empty. Both
  // count as a successful read of no contacts.
  EXPECT_EQ(enumerate(), Names{});
  fs::create_directories(root_);
  EXPECT_EQ(enumerate(), Names{});
}

TEST_F(FileContactsStoreTest, ConstructionAndEnumerationCreateNothing) {
  FileContactsStore store(root_, "en_US");
  EXPECT_TRUE(store.enumerateContacts([](const Contact&) {}));
  EXPECT_FALSE(fs::exists(root_));
  // Looks at the parent as well, so that a file or folder made beside the root would also be
  // noticed.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(FileContactsStoreTest, WhatCannotBeReadFailsTheWholeEnumeration) {
  struct Row {
    const char* intent;
    std::function<void()> spoil;
  } rows[] = {
      {"a card file that is a link to nothing",
       [&] { fs::create_symlink(folder_ / "missing.vcf", root_ / "book" / "z.vcf"); }},
      {"a book that is a link to itself",
       [&] { fs::create_symlink(root_ / "loop", root_ / "loop"); }},
      {"a book of an account that is a link to itself",
       [&] {
         // The healthy "book" in the account is there beside the loop, so that the failure has to
         // come from the link alone.
         fs::create_directories(root_ / "account" / "book");
         fs::create_symlink(root_ / "account" / "loop", root_ / "account" / "loop");
       }},
      {"a card of an account's book that is a link to nothing",
       [&] {
         fs::create_directories(root_ / "account" / "book");
         fs::create_symlink(folder_ / "missing.vcf", root_ / "account" / "book" / "a.vcf");
       }},
      {"a root that is not a folder",
       [&] {
         // The folder has to go first, since a file cannot be written at a path that a folder
         // holds.
         fs::remove_all(root_);
         testing::writeFile(root_, card("Not", "Folder"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.intent);
    // Also clears what the row before spoiled; remove_all deletes a link itself and does not
    // follow it.
    fs::remove_all(root_);
    write("book/a.vcf", card("Lee", "Ann"));
    write("book/b.vcf", card("Lee", "Bo"));
    row.spoil();
    EXPECT_EQ(enumerate(), std::nullopt);
    EXPECT_EQ(visited_, 0u) << "no contact is handed out before the failure is known";
  }
}

TEST_F(FileContactsStoreTest, AFolderOrFileWithoutReadPermissionFails) {
  // The superuser reads files whatever their mode, so the enumeration would succeed and the test
  // would fail for no good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  for (const char* locked : {"locked/a.vcf", "locked"}) {
    SCOPED_TRACE(locked);
    fs::remove_all(root_);
    write("book/a.vcf", card("Lee", "Ann"));
    write("locked/a.vcf", card("Lee", "Bo"));
    fs::permissions(root_ / locked, fs::perms::none);
    EXPECT_EQ(enumerate(), std::nullopt);
    // Without its permissions the folder could not be emptied by the next remove_all or by the
    // final cleanup. The check above is an EXPECT, so this line runs even when it fails.
    fs::permissions(root_ / locked, fs::perms::owner_all);
  }
}

TEST(OpenVdirContactsStore, ReadsTheBooksUnderTheDataHome) {
  // Has to come before the store is opened, because openVdirContactsStore() takes no path and
  // finds the data home by itself.
  testing::TempHome home;
  std::unique_ptr<ContactsStore> store = openVdirContactsStore();
  // Written after the store was made: it reads at enumeration, not before.
  testing::writeFile(home.data() / "contacts" / "book" / "a.vcf",
                     "BEGIN:VCARD\nN:Lee;Ann;;;\nEND:VCARD\n");

  std::vector<std::string> families;
  EXPECT_TRUE(store->enumerateContacts(
      [&families](const Contact& contact) { families.push_back(contact.familyName); }));
  EXPECT_EQ(families, std::vector<std::string>{"Lee"});
}

// The codeset after "." and the modifier after "@" are dropped, so "de_DE.ISO-8859-15@euro"
// becomes "de_DE". "C.UTF-8" has to lose its codeset before it can be known as "C". The empty
// result stands for the root order, as the sorting test above shows.
TEST(CollationLocale, FromThePosixLocaleName) {
  struct Row {
    const char* posix;
    const char* icu;
  } rows[] = {
      {"sv_SE.UTF-8", "sv_SE"},
      {"de_DE@euro", "de_DE"},
      {"de_DE.ISO-8859-15@euro", "de_DE"},
      {"en_US", "en_US"},
      {"fr", "fr"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.posix);
    EXPECT_EQ(icuLocaleId(row.posix), row.icu);
  }
}

TEST(CollationLocale, TakesLcAllThenLcCollateThenLang) {
  // The environment belongs to the whole process, so the values are put back at the end for later
  // tests. They are copied into strings because a pointer from getenv may not survive a setenv,
  // and nullopt keeps "unset" apart from "empty".
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"LC_ALL", {}}, {"LC_COLLATE", {}}, {"LANG", {}}};
  for (Saved& variable : saved)
    if (const char* value = std::getenv(variable.name)) variable.value = value;

  struct Row {
    // In the first three, nullptr means the variable is unset and "" that it is set but empty.
    const char *all, *collate, *lang, *locale;
  } rows[] = {
      {.all = "da_DK.UTF-8", .collate = "sv_SE.UTF-8", .lang = "de_DE.UTF-8", .locale = "da_DK"},
      {.all = "",
       .collate = "sv_SE.UTF-8",
       .lang = "de_DE.UTF-8",
       .locale = "sv_SE"},  // set but empty counts as unset
      {.all = nullptr, .collate = nullptr, .lang = "de_DE.UTF-8", .locale = "de_DE"},
      {.all = nullptr, .collate = nullptr, .lang = nullptr, .locale = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    // Must list the values in the order of saved, as the loop below pairs the two by index.
    const char* values[] = {row.all, row.collate, row.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) ::setenv(saved[i].name, values[i], 1);
      else ::unsetenv(saved[i].name);
    }
    // An EXPECT rather than an ASSERT, which would leave the test before the variables are
    // restored.
    EXPECT_EQ(collationLocale(), row.locale);
  }

  for (const Saved& variable : saved) {
    if (variable.value) ::setenv(variable.name, variable.value->c_str(), 1);
    else ::unsetenv(variable.name);
  }
}

}  // namespace
}  // namespace tavori::linux_platform
