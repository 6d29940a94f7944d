// What the combined stores share: the identifiers of every store, and the contacts of several
// stores sorted together.
#include <gtest/gtest.h>

#include "fake_contacts_store.h"
#include "native/linux/stores/combined_contacts_store.h"
#include "native/linux/stores/store_identifier.h"

namespace tavori::linux_platform {
namespace {

using testing::FakeContactsStore;

bool isWord(std::string_view part) { return !part.empty(); }

TEST(StoreIdentifier, ReadsBackExactlyWhatItWrites) {
  EXPECT_EQ(joinIdentifier("eds:", {"cal 1", "ev/2"}), "eds:cal%201/ev%2F2");
  EXPECT_EQ(joinIdentifier("", {"local", "home"}), "local/home");
  std::string series = "local/home/a";
  appendIdentifierPart(series, "uid:1");
  EXPECT_EQ(series, "local/home/a/uid%3A1");

  struct Row {
    const char* identifier;
    const char* prefix;
    std::size_t count;
    std::optional<std::vector<std::string>> parts;
  };
  const Row rows[] = {
      {.identifier = "eds:cal%201/ev%2F2",
       .prefix = "eds:",
       .count = 2,
       .parts = std::vector<std::string>{"cal 1", "ev/2"}},
      {.identifier = "local/home",
       .prefix = "",
       .count = 2,
       .parts = std::vector<std::string>{"local", "home"}},
      // Another store's prefix, or none, names nothing here.
      {.identifier = "cal/ev", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "EDS:cal/ev", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      // Too few or too many parts, an empty part, escapes written otherwise.
      {.identifier = "eds:cal", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "eds:cal/ev/x", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "eds:cal/", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "eds:cal%2f1/ev", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "eds:c%61l/ev", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      {.identifier = "eds:ca l/ev", .prefix = "eds:", .count = 2, .parts = std::nullopt},
      // Longer than the store allows.
      {.identifier = "eds:a-calendar-of-one/an-event-00",
       .prefix = "eds:",
       .count = 2,
       .parts = std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.identifier);
    EXPECT_EQ(splitIdentifier(row.identifier, row.prefix, row.count, 32, isWord), row.parts);
  }
}

Contact person(const std::string& family, const std::string& given, const std::string& note) {
  Contact contact;
  contact.familyName = family;
  contact.givenName = given;
  contact.organizationName = note;
  return contact;
}

/// A store of the test's that the combined store may own.
class Lent : public ContactsStore {
 public:
  explicit Lent(ContactsStore& store) : store_(store) {}
  ContactsReadStatus enumerateContacts(const std::function<void(const Contact&)>& visit) override {
    return store_.enumerateContacts(visit);
  }

 private:
  ContactsStore& store_;
};

struct ContactStores {
  FakeContactsStore desktop, files;
  bool withDesktop = true;

  CombinedContactsStore combined() {
    std::vector<CombinedContactsStore::Opener> stores;
    stores.push_back([this]() -> std::unique_ptr<ContactsStore> {
      if (!withDesktop) return nullptr;
      return std::make_unique<Lent>(desktop);
    });
    stores.push_back([this] { return std::make_unique<Lent>(files); });
    return CombinedContactsStore(std::move(stores), [](const Contact& contact, std::string& key) {
      key = contact.familyName + '\0' + contact.givenName;
    });
  }

  /// "family given (organization)" of each contact read, or none when the read failed.
  std::optional<std::vector<std::string>> read() {
    std::vector<std::string> names;
    ContactsReadStatus status = combined().enumerateContacts([&](const Contact& contact) {
      names.push_back(contact.familyName + " " + contact.givenName + " (" +
                      contact.organizationName + ")");
    });
    if (!status) return std::nullopt;
    return names;
  }
};

TEST(CombinedContactsStore, SortsTheStoresTogetherTheEarlierStoreFirstAmongEqualNames) {
  ContactStores stores;
  // The desktop's cards in its own order; the folders' sorted, as the vdir store gives them.
  stores.desktop.contacts = {person("Lee", "Bo", "desktop"), person("Abe", "Al", "desktop"),
                             person("Lee", "Ann", "desktop")};
  stores.files.contacts = {person("Kim", "Jo", "files"), person("Lee", "Ann", "files"),
                           person("Zed", "Ed", "files")};
  EXPECT_EQ(stores.read(),
            (std::vector<std::string>{"Abe Al (desktop)", "Kim Jo (files)", "Lee Ann (desktop)",
                                      "Lee Ann (files)", "Lee Bo (desktop)", "Zed Ed (files)"}));

  // Held contacts that sort after every card of the folders still come.
  stores.files.contacts = {person("Aaa", "A", "files")};
  EXPECT_EQ(stores.read(), (std::vector<std::string>{"Aaa A (files)", "Abe Al (desktop)",
                                                     "Lee Ann (desktop)", "Lee Bo (desktop)"}));
}

TEST(CombinedContactsStore, AFailingStoreFailsTheReadBeforeAnyoneIsVisited) {
  ContactStores stores;
  stores.desktop.contacts = {person("Abe", "Al", "desktop")};
  stores.files.contacts = {person("Kim", "Jo", "files")};
  stores.files.failAfter = 0;
  EXPECT_EQ(stores.read(), std::nullopt);

  stores.files.failAfter.reset();
  stores.desktop.failAfter = 1;
  EXPECT_EQ(stores.read(), std::nullopt);
}

TEST(CombinedContactsStore, WithoutTheDesktopStoreIsTheFoldersAlone) {
  ContactStores stores;
  stores.withDesktop = false;
  // Passed through as they come: no key is taken when nothing is held.
  stores.files.contacts = {person("Zed", "Ed", "files"), person("Abe", "Al", "files")};
  EXPECT_EQ(stores.read(), (std::vector<std::string>{"Zed Ed (files)", "Abe Al (files)"}));
  EXPECT_EQ(stores.desktop.enumerations, 0);
}

}  // namespace
}  // namespace tavori::linux_platform
