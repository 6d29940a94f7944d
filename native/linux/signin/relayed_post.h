// What the return page hands on to the loopback listener: Apple's form post, as the fields the
// form carried, turned into the sign-in port's values.
//
//   state=<port>.<state>&code=…&id_token=…&user={"name":{"firstName":…,"lastName":…},"email":…}
//   state=<port>.<state>&error=user_cancelled_authorize
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "native/signin/sign_in_platform.h"

namespace tavori::linux_platform {

/// A post's form, read by the HTTP library. `wellFormed` is false when the body was not a form
/// (another content type, a field repeated): such a post is no answer to anything.
struct RelayedForm {
  std::map<std::string, std::string> fields;
  bool wellFormed = true;
};

/// A post that is not this run's: its state is missing or was not sent by this listener. It is
/// refused and the run goes on, so another page or program cannot end the sign-in.
struct NotThisRun {};

using RelayedOutcome = std::variant<AuthorizationCredential, AuthorizationError, NotThisRun>;

/// The port's values for `form`, posted to the listener on `port`:
/// - a form that is not well formed: a credential with no state and no token, which the flow
///   answers as a mismatch (the state of it cannot be read);
/// - no "state", or one not sent from `port`: NotThisRun;
/// - "error" "user_cancelled_authorize": the cancel code of the authorization domain; any other
///   "error": an error of that domain;
/// - else an Apple ID credential with the flow's part of the echoed state, the bytes of
///   "id_token" as the identity token (absent without one) and, when "user" is a JSON object
///   whose "name" is an object, its "firstName" and "lastName" as given and family name.
/// The e-mail address of "user" and the code are never taken: no reply may carry them.
RelayedOutcome relayedOutcome(const RelayedForm& form, std::uint16_t port);

}  // namespace tavori::linux_platform
