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

CommandResult contactsReply(PrivacyAuthority& privacy, ContactsStore& store) {
  if (!contactState(privacy).granted) return CommandFailure{contactsAccessError};
  // Each record is kept as its written bytes: a whole address book held as a tree would take
  // several times the memory of the reply itself.
  SerializedArray records;
  bool read = store.enumerateContacts(
      [&records](const Contact& contact) { records.push_back(personRecord(contact)); });
  if (!read) return CommandFailure{contactsReadError};
  bool limited = contactState(privacy).limited;
  return Json{{"contacts", records.take()}, {"limited", limited}};
}

}  // namespace tavori
