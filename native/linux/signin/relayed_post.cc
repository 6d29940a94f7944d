/*
 * Sorts a posted form into an outcome by checks whose order matters: whether it could be read,
 * then its state, then an error, and a credential last. Since the state is checked before the
 * error, a post with another port's prefix cannot cancel the run. Only the port prefix is compared
 * here; the rest of the state and the token are passed on as they came.
 */
#include "native/linux/signin/relayed_post.h"

#include <optional>

#include "common/json_members.h"
#include "native/core/json.h"
#include "native/linux/signin/sign_in_settings.h"

namespace tavori::linux_platform {

namespace {

const std::string* field(const RelayedForm& form, const std::string& name) {
  auto found = form.fields.find(name);
  return found == form.fields.end() ? nullptr : &found->second;
}

/// Apple sends the name only on the user's first authorization, and only when shared.
std::optional<PersonNameComponents> nameFrom(const std::string* user) {
  if (!user) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, so a bad "user" costs the
  // name and not the credential.
  Json parsed = Json::parse(*user, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const Json* name = member(parsed, "name");
  if (!name || !name->is_object()) return std::nullopt;
  PersonNameComponents components;
  if (const std::string* given = stringMember(*name, "firstName")) components.givenName = *given;
  if (const std::string* family = stringMember(*name, "lastName")) components.familyName = *family;
  return components;
}

}  // namespace

RelayedOutcome relayedOutcome(const RelayedForm& form, std::uint16_t port) {
  if (!form.wellFormed) {
    AuthorizationCredential unreadable;
    unreadable.isAppleID = true;
    return unreadable;
  }
  const std::string* echoed = field(form, "state");
  // On port 5000, "5000.abc" yields "abc", while "50001.abc" yields none because the dot belongs
  // to the compared prefix.
  std::optional<std::string> state = echoed ? stateFromWire(*echoed, port) : std::nullopt;
  if (!state) return NotThisRun{};
  if (const std::string* error = field(form, "error")) {
    return AuthorizationError{authorizationErrorDomain, *error == "user_cancelled_authorize"
                                                            ? authorizationErrorCode::canceled
                                                            : authorizationErrorCode::failed};
  }
  AuthorizationCredential credential;
  credential.isAppleID = true;
  credential.state = std::move(state);
  if (const std::string* token = field(form, "id_token")) credential.identityToken = *token;
  credential.fullName = nameFrom(field(form, "user"));
  return credential;
}

}  // namespace tavori::linux_platform
