#include "native/calendar/mirror.h"

namespace tavori {

// Not built yet: the mirror answers like an unknown command until it is.
std::variant<Json, MirrorError> mirrorCalendar(const Json&, PrivacyAuthority&,
                                               const CalendarStoreFactory&) {
  return MirrorError{StoreError{"Unsupported system operation"}};
}

}  // namespace tavori
