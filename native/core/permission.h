// Permission state and the privacy panes of the system settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

/// {"available", "granted", "limited", "canAskAgain"}: four booleans, always all present,
/// computed from the authorization status at the moment of the call.
using PermissionState = Json;

/// Contacts: granted when authorized (3), askable when never asked (0); never limited.
PermissionState contactState(PrivacyAuthority& privacy);

/// Calendar: granted with full access (3), limited with write-only access (4), askable when
/// never asked (0).
PermissionState calendarState(PrivacyAuthority& privacy);

/// True only when `state` has the key with the value true; a missing key reads as false.
bool stateFlag(const PermissionState& state, std::string_view key);

/// The deep link of the privacy pane called `pane` ("camera", "calendar", "contacts", matched
/// exactly), or nullopt for any other name.
std::optional<std::string> paneURL(std::string_view pane);

/// Opens the privacy pane called `pane`; an unknown name opens nothing. Reports nothing.
void settings(std::string_view pane, UrlOpener& opener);

}  // namespace tavori
