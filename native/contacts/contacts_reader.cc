/*
 * Turns contacts into flat JSON records and streams them into one reply while the store is being
 * enumerated. Access is checked first, so a refusal costs no read. Each record is serialized
 * inside the visit, and the returned object holds just what follows the array.
 */
#include "native/contacts/contacts_reader.h"

#include "native/core/permission.h"
#include "native/core/reply.h"

namespace tavori {

namespace {

Json values(const std::vector<LabeledValue<std::string>>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) list.push_back(entry.value);
  return list;
}

Json addressObject(const PostalAddress& address) {
  return {{"street", address.street},
          {"city", address.city},
          {"state", address.state},
          {"postalCode", address.postalCode},
          {"country", address.country}};
}

}  // namespace

Json personRecord(const Contact& contact) {
  Json addresses = Json::array();
  for (const auto& entry : contact.postalAddresses) addresses.push_back(addressObject(entry.value));
  return {{"givenName", contact.givenName},
          {"middleName", contact.middleName},
          {"familyName", contact.familyName},
          {"organization", contact.organizationName},
          {"jobTitle", contact.jobTitle},
          {"phones", values(contact.phoneNumbers)},
          {"emails", values(contact.emailAddresses)},
          {"relations", values(contact.contactRelations)},
          {"addresses", std::move(addresses)}};
}

CommandResult contactsReply(PrivacyAuthority& privacy, ContactsStore& store,
                            RecordsReply& records) {
  if (!contactState(privacy).granted) return CommandFailure{contactsAccessError};
  bool writable = true;
  ContactsReadStatus read = store.enumerateContacts([&](const Contact& contact) {
    std::optional<std::string> text = serializeReply(personRecord(contact));
    // Serializing fails when a string is not well-formed UTF-8. The flag then stays false: a bad
    // third contact leaves two records added and drops the later ones.
    if (!text) writable = false;
    if (writable) records.add(*text);
  });
  // A store fails before its first contact, so nothing of the records has gone out then.
  if (!read) return CommandFailure{contactsReadError};
  // Sends an error reply if no record was added, else ends the output with the array still open,
  // so the host cannot take it for complete.
  if (!writable) records.unwritable();
  return Json{{"limited", contactState(privacy).limited}};
}

}  // namespace tavori
