// The request: any bytes as standard input, read as the helper reads them and dispatched to every
// command that looks at its request, against in-memory ports. Checks that every command replies
// exactly once and that each reply is writable (see fuzz_support.h): bytes in, never a crash.
//
// "contacts" and "apple-signin" never read their request, so they are left out. Each command
// runs twice: once with its access granted, and once never asked, so that a request's prompt
// runs and is answered.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "native/app/dispatch.h"
#include "unit/fake_calendar_store.h"
#include "unit/fake_ports.h"
#include "unit/test_time.h"

namespace tavori::fuzzing {
namespace {

using testing::FakeCalendarStore;
using testing::RecordingRun;

using testing::at;

/// A store with the user's calendar and the product calendar, an event in each (identifiers
/// "users" and "mine"), so that reads find something and updates and deletes find their event.
FakeCalendarStore filledStore() {
  FakeCalendarStore store;
  Source local{"local", SourceType::local, "On My Computer"};
  Calendar home{"calendar-home", "Home", true, local};
  Calendar product{"calendar-product", "Tavori!", true, local};
  store.sourceList = {local};
  store.calendarList = {home, product};
  store.defaultCalendar = home;
  for (auto [identifier, calendar] : {std::pair{"users", home}, std::pair{"mine", product}}) {
    Event event;
    event.eventIdentifier = identifier;
    event.calendar = calendar;
    event.title = identifier;
    event.startDate = at("2025-03-04T08:30:00Z");
    event.endDate = at("2025-03-04T09:30:00Z");
    event.timeZone = "Europe/Berlin";
    store.eventList.push_back(event);
  }
  return store;
}

const FakeCalendarStore prototype = filledStore();

constexpr const char* operations[] = {"contacts-permission", "calendar", "calendar-mirror"};

void run(const Json& request, const char* operation, PrivacyService service,
         AuthorizationStatus status) {
  RecordingRun run;
  run.state.operation = operation;
  run.state.input = request;
  run.platform.calendar = std::make_unique<FakeCalendarStore>(prototype);
  run.platform.openCalendarStore = [] { return std::make_unique<FakeCalendarStore>(prototype); };
  run.privacy.statuses[service] = status;
  run.privacy.answers[service] = AuthorizationStatus::authorized;

  dispatch(run.state);
  run.privacy.answerPrompts();
  check(run.replies.size() == 1, "a command replies exactly once");
  writable(run.replies.front());
}

}  // namespace
}  // namespace tavori::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavori;
  const Json request = parseRequest(fuzzing::bytes(data, size));
  fuzzing::check(request.is_object(), "a request is an object");
  for (const char* operation : fuzzing::operations) {
    PrivacyService service = std::string_view(operation) == "contacts-permission"
                                 ? PrivacyService::contacts
                                 : PrivacyService::calendar;
    for (AuthorizationStatus status :
         {AuthorizationStatus::authorized, AuthorizationStatus::notDetermined})
      fuzzing::run(request, operation, service, status);
  }
  return 0;
}
