#include "native/calendar/calendar_reader.h"

#include "native/core/reply.h"

namespace tavori {

// Not built yet: answers like an unknown command until it is.
void readCalendar(Helper& helper) { helper.finish(errorReply(unsupportedOperation)); }

}  // namespace tavori
