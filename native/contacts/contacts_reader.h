// "contacts": every person of the user's contacts, as flat records for import.
#pragma once

#include "native/core/helper.h"

namespace tavori {

/// Replies every contact as a person record, or one of its errors, and ends the run. Checks the
/// access itself.
void readContacts(Helper& helper);

}  // namespace tavori
