// Permission state and the privacy panes of the system settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/core/json.h"
#include "native/core/ports.h"

namespace tavori {

/// What the host is told of one service's access, computed from the authorization status at
/// the moment of the call.
struct PermissionState {
  bool available = true;
  bool granted = false;
  bool limited = false;
  bool canAskAgain = false;

  /// {"available", "canAskAgain", "granted", "limited"}: four booleans, always all present.
  Json toJson() const;

  bool operator==(const PermissionState&) const = default;
};

/// Contacts: granted when authorized, askable when never asked; never limited.
PermissionState contactState(PrivacyAuthority& privacy);

/// Calendar: granted with full access, limited with write-only access, askable when never
/// asked.
PermissionState calendarState(PrivacyAuthority& privacy);

/// A "contacts-permission" request.
struct ContactsPermissionRequest {
  /// The privacy pane to open before replying: the name "settings" gives, or "contacts" for
  /// "settings": true. Opening a pane replies at once, without asking.
  std::optional<std::string> pane = {};
  /// "request": true asks the user when they were never asked.
  bool request = false;
};

ContactsPermissionRequest contactsPermissionRequest(const Json& request);

/// The deep link of the privacy pane called `pane` ("camera", "calendar", "contacts", matched
/// exactly), or nullopt for any other name.
std::optional<std::string> paneURL(std::string_view pane);

/// Opens the privacy pane called `pane`; an unknown name opens nothing. Reports nothing.
void settings(std::string_view pane, UrlOpener& opener);

}  // namespace tavori
