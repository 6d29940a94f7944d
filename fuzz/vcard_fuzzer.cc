// A card file: any bytes, read as the contacts store reads a .vcf file, and the "contacts" reply
// made of its cards. Checks that the reply is writable (see fuzz_support.h), so every person
// record is, and that a reader that has read a file before reads the same file to the same
// contacts: nothing of one file or card leaks into the next.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "native/contacts/contacts_reader.h"
#include "native/linux/vcard/vcard.h"
#include "unit/fake_ports.h"
#include "unit/test_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavori;
  const std::string_view text = fuzzing::bytes(data, size);

  linux_platform::VCardReader reader;
  testing::FakeContactsStore store;
  reader.read(text, [&](const Contact& contact) { store.contacts.push_back(contact); });
  std::vector<Contact> again;
  reader.read(text, [&](const Contact& contact) { again.push_back(contact); });
  fuzzing::check(again == store.contacts, "a reused reader reads a file as a new one does");

  testing::FakePrivacyAuthority privacy;
  privacy.statuses[PrivacyService::contacts] = AuthorizationStatus::authorized;
  std::string reply = testing::streamedReply(
      "contacts", [&](RecordsReply& records) { return contactsReply(privacy, store, records); });
  fuzzing::check(reply.starts_with(R"({"contacts":[)"), "the cards are read");
  fuzzing::readsBack(reply);
  return 0;
}
