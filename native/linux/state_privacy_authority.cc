/*
 * Keeps each service's access decision in the platform state and plays out the prompt from an
 * answer stored there. A request waits on a detached thread, records the answer as a status if
 * none is set, then calls the completion on that thread. The completion carries no result, so the
 * caller learns the decision from the status.
 */
#include "native/linux/state_privacy_authority.h"

#include <thread>

#include "native/core/json.h"
#include "native/linux/platform_state.h"

namespace tavori::linux_platform {

namespace {

const char* serviceName(PrivacyService service) {
  return service == PrivacyService::contacts ? "contacts" : "calendar";
}

// A missing entry or a status that is not a whole number reads as 0, which a request takes as not
// yet decided.
long long statusIn(const Json& state, PrivacyService service) {
  const Json* privacy = member(state, "privacy");
  const Json* entry = privacy ? member(*privacy, serviceName(service)) : nullptr;
  const Json* status = entry ? member(*entry, "status") : nullptr;
  std::optional<std::int64_t> value = status ? wholeInteger(*status) : std::nullopt;
  return value.value_or(0);
}

}  // namespace

long long StatePrivacyAuthority::status(PrivacyService service) {
  return statusIn(readPlatformState(), service);
}

void StatePrivacyAuthority::requestAccess(PrivacyService service, std::function<void()> completion) {
  // The platform answers on a queue of its own once the user has decided; the main thread keeps
  // serving its run loop meanwhile.
  std::thread([this, service, completion = std::move(completion)] {
    std::this_thread::sleep_for(promptDelay_);
    updatePlatformState([service](Json& state) {
      if (statusIn(state, service) != 0) return;  // asked before: no prompt
      const Json* privacy = member(state, "privacy");
      const Json* entry = privacy ? member(*privacy, serviceName(service)) : nullptr;
      const std::string* answer = entry ? stringMember(*entry, "prompt") : nullptr;
      if (!answer || (*answer != "allow" && *answer != "deny")) return;
      // A "prompt" of "allow" stores 3, so a second request finds a nonzero status and leaves it
      // alone.
      state["privacy"][serviceName(service)]["status"] = *answer == "allow" ? 3 : 2;
    });
    // Runs even when nothing was recorded, so a caller waiting for the answer is not left hanging.
    completion();
  }).detach();
}

}  // namespace tavori::linux_platform
