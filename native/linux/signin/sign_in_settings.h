// The web sign-in's settings: what the product registered with Apple, read from the file
// `sign-in.json` that the product installs beside the helper (in its bundle), so a deployment
// and a test set them the same way and no value is compiled in.
//
//   {"servicesID": "com.example.tavori.web",
//    "returnURL": "https://tavori.example.com/apple/return",
//    "authorizationEndpoint": "https://appleid.apple.com/auth/authorize"}
//
// "servicesID" and "returnURL" are required; "authorizationEndpoint" defaults to Apple's. Both
// URLs are https, or plain http on the loopback address (a return page or provider run on this
// machine, as the tests do).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavori::linux_platform {

inline constexpr std::string_view appleAuthorizationEndpoint =
    "https://appleid.apple.com/auth/authorize";

struct SignInSettings {
  /// The Services ID registered for the web flow: the `client_id` of the authorization.
  std::string servicesId;
  /// The product's https return page, registered with the Services ID: the `redirect_uri`.
  std::string returnUrl;
  std::string authorizationEndpoint{appleAuthorizationEndpoint};
};

/// `sign-in.json` in the running executable's folder; empty when that folder is unknown.
std::filesystem::path signInSettingsFile();

/// The settings `text` holds; none when it is not a JSON object, a required member is missing
/// or not a non-empty string, or a URL is neither https nor http on the loopback address.
std::optional<SignInSettings> parseSignInSettings(std::string_view text);

/// The settings in `file`; none when it is missing, unreadable, larger than any settings file
/// should be, or not as parseSignInSettings() accepts.
std::optional<SignInSettings> readSignInSettings(const std::filesystem::path& file);

/// The state sent to Apple and echoed in its post: the listener's port, a dot, then the flow's
/// own state. The return page reads the port from it, the flow still gets its own state back.
std::string wireState(std::uint16_t port, std::string_view state);

/// The flow's state inside `echoed` when it was sent by the listener on `port`; none otherwise.
std::optional<std::string> stateFromWire(std::string_view echoed, std::uint16_t port);

/// The authorization page for `settings` and `wireState`: a code and an identity token, the
/// name and e-mail scopes, the answer posted as a form to the return page.
std::string authorizeUrl(const SignInSettings& settings, std::string_view wireState);

}  // namespace tavori::linux_platform
