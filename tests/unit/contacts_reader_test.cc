/*
 * Checks how a stored contact becomes JSON and how the contacts reply is streamed, using an
 * in-memory store and a scripted privacy authority. The PersonRecord tests look at one record by
 * itself, first as a tree and then as exact text. The ContactsReply tests run the reader through
 * replyText and look at the raw text, because a reply that breaks off cannot be parsed. Access is
 * read before the store and again after it, and an error can be replied whole only while no
 * contact has gone out. The last test goes through the command's entry point on a recording run.
 */
#include "native/contacts/contacts_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/app/dispatch.h"
#include "native/core/reply.h"
#include "unit/fake_contacts_store.h"
#include "unit/fake_ports.h"
#include "unit/test_replies.h"

namespace tavori {
namespace {

using testing::FakeContactsStore;
using testing::FakePrivacyAuthority;
using testing::RecordingRun;

/// Access granted, as most tests here need.
struct GrantedPrivacy : FakePrivacyAuthority {
  // A service missing from the map reads as notDetermined, so without this entry the reader would
  // stop at the access error. The test for missing access overwrites it after construction.
  GrantedPrivacy() { statuses[PrivacyService::contacts] = AuthorizationStatus::authorized; }
};

/// The reply's text as the host receives it.
std::string replyText(PrivacyAuthority& privacy, ContactsStore& store) {
  // The name passed here is the key that holds the array of records in the expected texts.
  return testing::streamedReply(
      "contacts", [&](RecordsReply& records) { return contactsReply(privacy, store, records); });
}

/// The reply as the host reads it back.
Json written(const std::string& text) { return Json::parse(text); }

// Fields not set here keep their defaults, which the expected records show as "" for text and []
// for lists.
Contact named(std::string given, std::string family) {
  Contact contact;
  contact.givenName = std::move(given);
  contact.familyName = std::move(family);
  return contact;
}

TEST(PersonRecord, KeepsEveryKeyAndValueButNoLabel) {
  Contact onlyFamily;
  onlyFamily.familyName = "Nakamura";

  Contact twoPhones = named("Jo", "Berg");
  twoPhones.phoneNumbers = {{"home", "+49 30 1234567"}, {"work", "0171 5550000"}};

  Contact onlyCity = named("Lu", "Chen");
  PostalAddress lyon;
  lyon.city = "Lyon";
  onlyCity.postalAddresses = {{"home", lyon}};

  Contact sister = named("Ida", "Holm");
  sister.contactRelations = {{"sister", "Anna"}};

  // Nothing is trimmed, merged or dropped, however odd it looks.
  Contact untidy = named(" Eve ", "");
  // Two equal addresses with blank edges and a labeled empty one must give three entries in this
  // order.
  untidy.emailAddresses = {{"", " eve@example.org "}, {"", " eve@example.org "}, {"other", ""}};
  // An address with no field filled still counts as an entry: it becomes an object of five empty
  // strings, not an empty list.
  untidy.postalAddresses = {{"", PostalAddress{}}};

  struct Row {
    const char* name;
    Contact contact;
    const char* record;
  } rows[] = {
      {.name = "only a family name",
       .contact = onlyFamily,
       .record =
           R"({"addresses":[],"emails":[],"familyName":"Nakamura","givenName":"","jobTitle":"",
           "middleName":"","organization":"","phones":[],"relations":[]})"},
      {.name = "two labeled phones, in order",
       .contact = twoPhones,
       .record = R"({"addresses":[],"emails":[],"familyName":"Berg","givenName":"Jo","jobTitle":"",
           "middleName":"","organization":"","phones":["+49 30 1234567","0171 5550000"],
           "relations":[]})"},
      {.name = "an address with only a city",
       .contact = onlyCity,
       .record =
           R"({"addresses":[{"city":"Lyon","country":"","postalCode":"","state":"","street":""}],
           "emails":[],"familyName":"Chen","givenName":"Lu","jobTitle":"","middleName":"",
           "organization":"","phones":[],"relations":[]})"},
      {.name = "a relation named Anna labeled sister",
       .contact = sister,
       .record = R"({"addresses":[],"emails":[],"familyName":"Holm","givenName":"Ida","jobTitle":"",
           "middleName":"","organization":"","phones":[],"relations":["Anna"]})"},
      {.name = "blanks, duplicates and empty entries stay",
       .contact = untidy,
       .record = R"({"addresses":[{"city":"","country":"","postalCode":"","state":"","street":""}],
           "emails":[" eve@example.org "," eve@example.org ",""],"familyName":"",
           "givenName":" Eve ","jobTitle":"","middleName":"","organization":"","phones":[],
           "relations":[]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both sides are compared as trees, so key order and the line breaks inside the raw strings do
    // not matter here.
    EXPECT_EQ(personRecord(row.contact), Json::parse(row.record));
  }
}

// Compares serialized text, since comparing trees would not notice a change in key order.
TEST(PersonRecord, IsWrittenWithSortedKeysAtEveryDepth) {
  Contact contact = named("Zoë", "O'Brien");
  contact.middleName = "M";
  contact.organizationName = "A/B Testing";
  contact.jobTitle = "Lead";
  contact.phoneNumbers = {{"mobile", "+1 (555) 010-2000"}};
  contact.emailAddresses = {{"work", "zoe@example.com"}};
  // The fields are given as street, city, state, postal code and country, while the record must
  // start with city and end with street, so declaration order cannot pass for sorted order.
  contact.postalAddresses = {{"work", {"1 Main St\nSuite 2", "Cork", "Munster", "T12", "Ireland"}}};
  contact.contactRelations = {{"partner", "Sam"}};

  // The text also fixes the escaping: the slash in "A/B" gets a backslash, the line break in the
  // street becomes a backslash and an n, and the ë stays as plain UTF-8.
  EXPECT_EQ(serializeReply(personRecord(contact)),
            R"({"addresses":[{"city":"Cork","country":"Ireland","postalCode":"T12",)"
            R"("state":"Munster","street":"1 Main St\nSuite 2"}],"emails":["zoe@example.com"],)"
            R"("familyName":"O'Brien","givenName":"Zoë","jobTitle":"Lead","middleName":"M",)"
            R"("organization":"A\/B Testing","phones":["+1 (555) 010-2000"],"relations":["Sam"]})");
}

TEST(ContactsReply, WithoutAccessRepliesTheAccessErrorAndNeverReadsTheStore) {
  // Never asked, restricted, denied, the calendar's write-only value, and values yet unknown.
  for (long long status : {0LL, 1LL, 2LL, 4LL, 5LL, -1LL}) {
    SCOPED_TRACE(status);
    GrantedPrivacy privacy;
    // Made from the raw number so that values without a named status, such as -1, can be tried. Of
    // 0 to 5 only 3 is left out, the status that grants access.
    privacy.statuses[PrivacyService::contacts] = AuthorizationStatus{status};
    FakeContactsStore store;
    // With a contact present, a read in spite of missing access would show in the text as well as
    // in the count.
    store.contacts = {named("Ann", "Lee")};

    EXPECT_EQ(replyText(privacy, store),
              R"({"error":"Allow Contacts access in System Settings to import people."})");
    EXPECT_EQ(store.enumerations, 0);
    EXPECT_TRUE(privacy.requests.empty()) << "the reader never asks; the dispatcher does";
  }
}

// The order given here is not byte order by family name: "Á" starts with byte 0xC3 and "Z" is
// 0x5A, so a reader that sorted that way would put Zeller first and fail.
TEST(ContactsReply, RepliesEveryContactInTheStoresOrder) {
  GrantedPrivacy privacy;
  FakeContactsStore store;
  Contact second = named("Bo", "Zeller");
  // Same label and same number twice: both must appear, as "phones":["1","1"].
  second.phoneNumbers = {{"home", "1"}, {"home", "1"}};
  store.contacts = {named("Al", "Ávila"), second};

  EXPECT_EQ(replyText(privacy, store),
            R"({"contacts":[)"
            R"({"addresses":[],"emails":[],"familyName":"Ávila","givenName":"Al","jobTitle":"",)"
            R"("middleName":"","organization":"","phones":[],"relations":[]},)"
            R"({"addresses":[],"emails":[],"familyName":"Zeller","givenName":"Bo","jobTitle":"",)"
            R"("middleName":"","organization":"","phones":["1","1"],"relations":[]})"
            R"(],"limited":false})");
  // One pass has to be enough; a separate pass to count or check the contacts would make this 2.
  EXPECT_EQ(store.enumerations, 1);
}

// An empty book is a success, so the array is still opened and closed and "limited" still follows.
TEST(ContactsReply, EmptyBook) {
  GrantedPrivacy privacy;
  FakeContactsStore store;
  EXPECT_EQ(replyText(privacy, store), R"({"contacts":[],"limited":false})");
}

TEST(ContactsReply, AFailedEnumerationRepliesOnlyTheReadError) {
  // A store fails before its first contact: then nothing but the error goes out.
  GrantedPrivacy privacy;
  FakeContactsStore store;
  store.contacts = {named("A", "A"), named("B", "B")};
  // With 0 the fake returns its error before visiting anyone, although it holds two contacts. The
  // start of the array must therefore be held back until a first contact arrives or the
  // enumeration succeeds.
  store.failAfter = 0;
  EXPECT_EQ(replyText(privacy, store),
            R"({"error":"Could not read Contacts. No people have been imported."})");
}

TEST(ContactsReply, AStoreThatFailsAfterSomeContactsLeavesNoWholeReply) {
  // Those contacts are already on their way to the host: the reply is cut short, so that it
  // never parses and no one takes part of the book for the whole.
  for (std::size_t failAfter : {1, 2}) {
    SCOPED_TRACE(failAfter);
    GrantedPrivacy privacy;
    FakeContactsStore store;
    store.contacts = {named("A", "A"), named("B", "B"), named("C", "C")};
    // With 1 the store visits A and fails before B; with 2 it visits A and B and fails before C.
    store.failAfter = failAfter;
    std::string text = replyText(privacy, store);
    EXPECT_TRUE(text.starts_with(R"({"contacts":[{)")) << text;
    // With exceptions turned off, parsing broken text gives a discarded value instead of throwing,
    // which is how the cut is detected.
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    EXPECT_EQ(store.visited, failAfter);
  }
}

TEST(ContactsReply, ReadsLimitedAfterTheEnumeration) {
  // Both doubles below keep a pointer to this log, so it is declared first and outlives them.
  std::vector<std::string> log;
  struct LoggingPrivacy : GrantedPrivacy {
    std::vector<std::string>* log;
    AuthorizationStatus status(PrivacyService service) override {
      log->push_back("status");
      // Logging comes on top of the granted status; the base still supplies the answer, so the
      // reader goes on to the store.
      return GrantedPrivacy::status(service);
    }
  } privacy;
  privacy.log = &log;
  struct LoggingStore : FakeContactsStore {
    std::vector<std::string>* log;
    ContactsReadStatus enumerateContacts(
        const std::function<void(const Contact&)>& visit) override {
      log->push_back("enumerate");
      return FakeContactsStore::enumerateContacts(visit);
    }
  } store;
  store.log = &log;

  Json reply = written(replyText(privacy, store));

  // The first status call decides whether the store may be read, and the second comes once the
  // enumeration has been started.
  EXPECT_EQ(log, (std::vector<std::string>{"status", "enumerate", "status"}));
  EXPECT_EQ(reply.at("limited"), false);
}

TEST(ContactsReply, AValueThatCannotBeWrittenSpoilsTheWholeReply) {
  // First of all: nothing has gone out, so the writer's fallback reply goes instead, as it would
  // for the same records held as a tree. Later: the reply is cut short.
  GrantedPrivacy privacy;
  FakeContactsStore store;
  // Byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and no continuation byte, so this
  // family name cannot be serialized.
  store.contacts = {named("Bad", "\xC3\x28"), named("Ok", "Fine")};
  EXPECT_EQ(replyText(privacy, store), fallbackReply);

  // Now the good contact goes out first, and the bad one is met when the fallback can no longer
  // replace what was sent.
  std::swap(store.contacts[0], store.contacts[1]);
  std::string text = replyText(privacy, store);
  EXPECT_TRUE(text.starts_with(R"({"contacts":[{)")) << text;
  EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
}

TEST(ReadContacts, FinishesWithTheReply) {
  RecordingRun run;
  // Access is granted beforehand, as no prompt is answered in this test.
  run.privacy.statuses[PrivacyService::contacts] = AuthorizationStatus::authorized;
  run.contacts.contacts = {named("Ann", "Lee")};

  readContacts(run.state);

  // The recorder adds an entry when a reply is ended, so this proves it was ended exactly once. It
  // is an ASSERT because the next line indexes the list.
  ASSERT_EQ(run.replies.size(), 1u);
  const Json& reply = run.replies[0];
  EXPECT_EQ(reply["contacts"][0]["givenName"], "Ann");
  EXPECT_EQ(reply["limited"], false);
}

}  // namespace
}  // namespace tavori
