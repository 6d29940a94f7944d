#include "native/linux/session/state_privacy_authority.h"

#include <optional>
#include <string>
#include <thread>

#include "native/core/json.h"
#include "native/linux/session/bundle_strings.h"
#include "native/linux/session/consent_dialog.h"
#include "native/linux/session/platform_state.h"

namespace tavori::linux_platform {

namespace {

const char* serviceName(PrivacyService service) {
  return service == PrivacyService::contacts ? "contacts" : "calendar";
}

/// The state file's record of `service`, or null.
const Json* entryOf(const Json& state, PrivacyService service) {
  const Json* privacy = member(state, "privacy");
  return privacy ? member(*privacy, serviceName(service)) : nullptr;
}

AuthorizationStatus statusIn(const Json& state, PrivacyService service) {
  const Json* entry = entryOf(state, service);
  const Json* status = entry ? member(*entry, "status") : nullptr;
  std::optional<std::int64_t> value = status ? wholeInteger(*status) : std::nullopt;
  return AuthorizationStatus{value.value_or(0)};
}

/// The answer the state file prepares for the prompt.
std::optional<AuthorizationStatus> preparedAnswer(const Json& state, PrivacyService service) {
  const Json* entry = entryOf(state, service);
  const std::string* answer = entry ? stringMember(*entry, "prompt") : nullptr;
  if (answer && *answer == "allow") return AuthorizationStatus::authorized;
  if (answer && *answer == "deny") return AuthorizationStatus::denied;
  return std::nullopt;
}

std::optional<AuthorizationStatus> decisionOf(ConsentAnswer answer) {
  switch (answer) {
    case ConsentAnswer::allow: return AuthorizationStatus::authorized;
    case ConsentAnswer::deny: return AuthorizationStatus::denied;
    case ConsentAnswer::notShown: return std::nullopt;
  }
  return std::nullopt;
}

/// The platform's own words, with the usage description of the helper's bundle.
ConsentQuestion questionFor(PrivacyService service) {
  const std::string app(bundle::name);
  if (service == PrivacyService::contacts) {
    return {app, "\u201C" + app + "\u201D would like to access your contacts.",
            std::string(bundle::contactsUsageDescription)};
  }
  return {app, "\u201C" + app + "\u201D would like to access your calendar.",
          std::string(bundle::calendarsUsageDescription)};
}

}  // namespace

AuthorizationStatus StatePrivacyAuthority::status(PrivacyService service) {
  return statusIn(readPlatformState(), service);
}

void StatePrivacyAuthority::requestAccess(PrivacyService service,
                                          std::function<void()> completion) {
  // The platform answers on a queue of its own once the user has decided; the main thread keeps
  // serving its run loop meanwhile.
  std::thread([this, service, completion = std::move(completion)] {
    std::this_thread::sleep_for(promptDelay_);
    const Json state = readPlatformState();
    if (statusIn(state, service) == AuthorizationStatus::notDetermined) {
      std::optional<AuthorizationStatus> decision = preparedAnswer(state, service);
      // The user is asked only when no answer is prepared; the state file's lock is not held
      // while the dialog waits for them.
      if (!decision) decision = decisionOf(askConsent(questionFor(service)));
      if (decision) {
        updatePlatformState([service, decision](Json& latest) {
          // Another run may have recorded a decision while this one asked.
          if (statusIn(latest, service) != AuthorizationStatus::notDetermined) return;
          latest["privacy"][serviceName(service)]["status"] = static_cast<long long>(*decision);
        });
      }
    }
    completion();
  }).detach();
}

}  // namespace tavori::linux_platform
