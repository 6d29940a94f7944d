#include "native/linux/vdir/packed_contact.h"

#include <gtest/gtest.h>

#include <string>

namespace tavori::linux_platform {
namespace {

/// Every field set, with texts whose lengths need one, two and three bytes of size, bytes a
/// text format would trip over, and lists longer than a one-byte count.
Contact everyField() {
  Contact contact;
  contact.givenName = "Zoë";
  contact.middleName = std::string("a\0b", 3);
  contact.familyName = std::string(200, 'F');
  contact.organizationName = std::string(20000, '\xff');
  contact.jobTitle = "Line one\nline two";
  for (int i = 0; i < 130; ++i)
    contact.phoneNumbers.push_back({"label " + std::to_string(i), "+1 555 " + std::to_string(i)});
  contact.emailAddresses = {{"", "ada@example.com"}, {"work", ""}};
  contact.postalAddresses = {{"home", {"1 Main St\nFlat 2", "Springfield", "IL", "62704", "USA"}},
                             {"", {"", "", "", "", "Iceland"}}};
  contact.contactRelations = {{"sister", "Grace"}};
  return contact;
}

TEST(PackedContact, UnpacksToTheContactThatWasPacked) {
  for (const Contact& original : {Contact{}, everyField()}) {
    std::string packed;
    packContact(original, packed);
    Contact unpacked;
    unpackContact(packed, unpacked);
    EXPECT_EQ(unpacked, original);
  }
}

TEST(PackedContact, LeavesNothingOfTheContactsBefore) {
  // The store unpacks every contact into the same object and packs into the same string.
  std::string packed;
  packContact(everyField(), packed);
  Contact reused;
  unpackContact(packed, reused);

  Contact small;
  small.givenName = "Bo";
  small.emailAddresses = {{"", "bo@example.com"}};
  packContact(small, packed);
  unpackContact(packed, reused);
  EXPECT_EQ(reused, small);
}

}  // namespace
}  // namespace tavori::linux_platform
