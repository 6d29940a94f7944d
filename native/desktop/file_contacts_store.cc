/*
 * Opens no contacts store: the result is a null pointer, so test it.
 */
#include "native/desktop/desktop.h"

namespace tavori::desktop {

std::unique_ptr<ContactsStore> openContactsStore() { return nullptr; }

}  // namespace tavori::desktop
