#include "native/linux/signin/sign_in_settings.h"

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/json_members.h"
#include "native/core/json.h"

namespace tavori::linux_platform {

namespace {

/// A settings file is a few hundred bytes; anything near this is not one.
constexpr std::size_t settingsSizeLimit = 64 * 1024;

/// https anywhere; plain http only to this machine, where nothing crosses a network.
bool acceptedUrl(std::string_view url) {
  if (startsWithIgnoringAsciiCase(url, "https://")) return url.size() > 8;
  for (std::string_view loopback : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:",
                                    "http://[::1]/", "http://localhost:", "http://localhost/"}) {
    if (startsWithIgnoringAsciiCase(url, loopback)) return true;
  }
  return false;
}

/// A URL that would break out of the query it is written into, or that a browser would read
/// differently from us, is refused rather than repaired.
bool plainUrl(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '#' || c == '\\') return false;
  }
  return true;
}

std::optional<std::string> urlMember(const Json& object, std::string_view key) {
  const std::string* value = stringMember(object, key);
  if (!value || !acceptedUrl(*value) || !plainUrl(*value)) return std::nullopt;
  return *value;
}

}  // namespace

std::filesystem::path signInSettingsFile() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path() / "sign-in.json";
}

std::optional<SignInSettings> parseSignInSettings(std::string_view text) {
  Json settings = Json::parse(text, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) return std::nullopt;
  const std::string* servicesId = stringMember(settings, "servicesID");
  std::optional<std::string> returnUrl = urlMember(settings, "returnURL");
  if (!servicesId || servicesId->empty() || !returnUrl) return std::nullopt;
  SignInSettings parsed;
  parsed.servicesId = *servicesId;
  parsed.returnUrl = *returnUrl;
  if (member(settings, "authorizationEndpoint")) {
    std::optional<std::string> endpoint = urlMember(settings, "authorizationEndpoint");
    if (!endpoint) return std::nullopt;
    parsed.authorizationEndpoint = *endpoint;
  }
  return parsed;
}

std::optional<SignInSettings> readSignInSettings(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = readFile(file.string(), settingsSizeLimit);
  if (!text) return std::nullopt;
  return parseSignInSettings(*text);
}

std::string wireState(std::uint16_t port, std::string_view state) {
  return std::to_string(port) + "." + std::string(state);
}

std::optional<std::string> stateFromWire(std::string_view echoed, std::uint16_t port) {
  std::string prefix = std::to_string(port) + ".";
  if (!echoed.starts_with(prefix)) return std::nullopt;
  return std::string(echoed.substr(prefix.size()));
}

std::string authorizeUrl(const SignInSettings& settings, std::string_view wireState) {
  std::string url = settings.authorizationEndpoint;
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  auto add = [&](std::string_view key, std::string_view value) {
    url += separator;
    separator = '&';
    url += key;
    url += '=';
    appendPercentEncoded(url, value);
  };
  add("client_id", settings.servicesId);
  add("redirect_uri", settings.returnUrl);
  add("response_type", "code id_token");
  add("scope", "name email");
  // Required by Apple whenever scopes are asked for: the answer comes as a form post.
  add("response_mode", "form_post");
  add("state", wireState);
  return url;
}

}  // namespace tavori::linux_platform
