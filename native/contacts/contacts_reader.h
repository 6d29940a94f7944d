// "contacts": every person of the user's contacts, as flat records for import.
#pragma once

#include "native/contacts/contacts_store.h"
#include "native/core/command.h"
#include "native/core/json.h"
#include "native/core/ports.h"
#include "native/core/reply.h"

namespace tavori {

inline constexpr const char* contactsAccessError =
    "Allow Contacts access in System Settings to import people.";
inline constexpr const char* contactsReadError =
    "Could not read Contacts. No people have been imported.";

/// The person record of `contact`: "givenName", "middleName", "familyName", "organization",
/// "jobTitle", and the lists "phones", "emails", "relations" (strings) and "addresses" (objects
/// with "street", "city", "state", "postalCode", "country"). Every key is present and every value
/// is kept as it is, empty ones included; labels are left out.
Json personRecord(const Contact& contact);

/// Reads every contact into `records` ({"contacts": [person record, ...], "limited": flag}) in
/// the store's order. The members after the array ("limited"), or the access error (without
/// touching the store) when access is not granted, or the read error when the enumeration
/// fails; either failure comes before any record.
CommandResult contactsReply(PrivacyAuthority& privacy, ContactsStore& store, RecordsReply& records);

}  // namespace tavori
