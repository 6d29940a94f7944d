#include "native/core/permission.h"

#include <array>
#include <utility>

namespace tavori {

namespace {

PermissionState state(bool granted, bool limited, bool canAskAgain) {
  return {{"available", true},
          {"granted", granted},
          {"limited", limited},
          {"canAskAgain", canAskAgain}};
}

/// The system documents this link for its Privacy & Security pane; the anchor picks the row.
constexpr std::string_view privacyPaneLink =
    "x-apple.systempreferences:com.apple.preference.security";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> panes{{
    {"camera", "Privacy_Camera"},
    {"calendar", "Privacy_Calendars"},
    {"contacts", "Privacy_Contacts"},
}};

}  // namespace

PermissionState contactState(PrivacyAuthority& privacy) {
  long long status = privacy.status(PrivacyService::contacts);
  return state(status == 3, false, status == 0);
}

PermissionState calendarState(PrivacyAuthority& privacy) {
  long long status = privacy.status(PrivacyService::calendar);
  return state(status == 3, status == 4, status == 0);
}

bool stateFlag(const PermissionState& state, std::string_view key) { return flag(state, key); }

std::optional<std::string> paneURL(std::string_view pane) {
  for (const auto& [name, anchor] : panes)
    if (name == pane) return std::string(privacyPaneLink) + "?" + std::string(anchor);
  return std::nullopt;
}

void settings(std::string_view pane, UrlOpener& opener) {
  if (std::optional<std::string> url = paneURL(pane)) opener.open(*url);
}

}  // namespace tavori
