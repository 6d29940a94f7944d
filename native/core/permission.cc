/*
 * Translates the platform's authorization status into the booleans the host sees, and pane names
 * into links to the system settings. The status is queried afresh on each call and nothing is
 * cached, so a state holds only for the moment it was read. Reading a request opens nothing; that
 * takes a separate call with the pane's name.
 */
#include "native/core/permission.h"

#include <array>
#include <utility>

namespace tavori {

namespace {

/// The system documents this link for its Privacy & Security pane; the anchor picks the row.
constexpr std::string_view privacyPaneLink =
    "x-apple.systempreferences:com.apple.preference.security";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> panes{{
    {"camera", "Privacy_Camera"},
    {"calendar", "Privacy_Calendars"},
    {"contacts", "Privacy_Contacts"},
}};

}  // namespace

Json PermissionState::toJson() const {
  return {{"available", available},
          {"granted", granted},
          {"limited", limited},
          {"canAskAgain", canAskAgain}};
}

PermissionState contactState(PrivacyAuthority& privacy) {
  AuthorizationStatus status = privacy.status(PrivacyService::contacts);
  // A denied or restricted status leaves both flags false: no access, and no prompt to offer.
  return {.granted = status == AuthorizationStatus::authorized,
          .canAskAgain = status == AuthorizationStatus::notDetermined};
}

PermissionState calendarState(PrivacyAuthority& privacy) {
  AuthorizationStatus status = privacy.status(PrivacyService::calendar);
  return {.granted = status == AuthorizationStatus::authorized,
          .limited = status == AuthorizationStatus::writeOnly,
          .canAskAgain = status == AuthorizationStatus::notDetermined};
}

ContactsPermissionRequest contactsPermissionRequest(const Json& request) {
  ContactsPermissionRequest read{.request = flag(request, "request")};
  // A string wins whatever it says: "foo" is kept here as the pane and only later matches no table
  // entry.
  if (const std::string* pane = stringMember(request, "settings")) read.pane = *pane;
  else if (flag(request, "settings")) read.pane = "contacts";
  return read;
}

std::optional<std::string> paneURL(std::string_view pane) {
  for (const auto& [name, anchor] : panes)
    if (name == pane) return std::string(privacyPaneLink) + "?" + std::string(anchor);
  return std::nullopt;
}

void settings(std::string_view pane, UrlOpener& opener) {
  if (std::optional<std::string> url = paneURL(pane)) opener.open(*url);
}

}  // namespace tavori
