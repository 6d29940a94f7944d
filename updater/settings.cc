/*
 * Turns a JSON settings file, URL text and environment variables into checked values for the
 * updater. A path worked out from the environment goes to loadSettings, which reads the file
 * within a size limit and hands its text to parseSettings; the resulting Settings then feed
 * archiveTimeLimit, which relies on the ranges enforced while parsing. Failures come back as
 * invalidSettings errors, while the URL checks answer only true or false. Nothing is kept between
 * calls.
 */
#include "updater/settings.h"

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/encoding.h"
#include "common/json_members.h"
#include "common/xdg.h"
#include "updater/files.h"
#include "updater/version.h"

namespace tamsel {

namespace {

using nlohmann::json;

/// Settings are a few hundred bytes; the limit only keeps a wrong file from being read whole.
constexpr std::size_t settingsSizeLimit = 1 << 20;

Error invalid(const std::string& why) { return frameworkError(ErrorCode::invalidSettings, why); }

}  // namespace

// Checks run in order and the first failure is returned, so a caller never receives partly filled
// settings. Absent optional members keep the defaults declared in Settings.
Expected<Settings> parseSettings(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which the next test
  // catches.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return invalid("the settings are not a JSON object");
  }
  Settings settings;

  const json* version = tavori::member(document, "version");
  // The type test must precede get_ref, which throws when the value is not a string.
  if (!version || !version->is_string() ||
      !isValidVersion(version->get_ref<const std::string&>())) {
    return invalid("\"version\" is not a build version");
  }
  settings.version = version->get<std::string>();

  if (const json* automatic = tavori::member(document, "automaticallyChecksForUpdates")) {
    if (!automatic->is_boolean())
      return invalid("\"automaticallyChecksForUpdates\" is not a boolean");
    settings.automaticallyChecksForUpdates = automatic->get<bool>();
  }

  const json* target = tavori::member(document, "installationTarget");
  // The size test comes before front() and back(), which need a non-empty string, and it also
  // rules out "/" alone. A trailing slash would name a folder, not a file to replace.
  if (!target || !target->is_string() || target->get_ref<const std::string&>().size() < 2 ||
      target->get_ref<const std::string&>().front() != '/' ||
      target->get_ref<const std::string&>().back() == '/') {
    return invalid("\"installationTarget\" is not an absolute file path");
  }
  settings.installationTarget = target->get<std::string>();

  const json* key = tavori::member(document, "publicKey");
  std::optional<std::string> raw;
  if (key && key->is_string()) raw = tavori::decodeBase64(key->get_ref<const std::string&>());
  // A missing key, a non-string and undecodable text all leave `raw` empty and share this error
  // with a wrong length.
  if (!raw || raw->size() != publicKeyLength) {
    return invalid("\"publicKey\" is not a base64 Ed25519 public key");
  }
  settings.publicKey = std::move(*raw);

  if (const json* limit = tavori::member(document, "feedTimeLimit")) {
    auto seconds = tavori::wholeNumberBetween(*limit, 1, 86400);
    if (!seconds)
      return invalid("\"feedTimeLimit\" is not a whole number of seconds from 1 to 86400");
    settings.feedTimeLimit = std::chrono::seconds(*seconds);
  }
  if (const json* rate = tavori::member(document, "minimumDownloadRate")) {
    // The lower bound keeps archiveTimeLimit from dividing by zero; the upper one keeps its
    // remainder times 1000 within 64 bits.
    auto bytes = tavori::wholeNumberBetween(*rate, 1, std::uint64_t{1} << 53);
    if (!bytes)
      return invalid("\"minimumDownloadRate\" is not a positive whole number of bytes per second");
    settings.minimumDownloadRate = *bytes;
  }
  return settings;
}

std::chrono::milliseconds archiveTimeLimit(const Settings& settings, std::uint64_t size) {
  // Whole seconds first, so that no size a feed can state overflows.
  const std::uint64_t rate = settings.minimumDownloadRate;
  // The remainder is rounded up. At 16384 bytes per second, 40000 bytes give 2 whole seconds and
  // 7232 bytes left, which take 442 ms: 2442 ms, or 182442 ms with the default 180-second
  // allowance.
  std::uint64_t milliseconds = size / rate * 1000 + ((size % rate) * 1000 + rate - 1) / rate;
  return std::chrono::duration_cast<std::chrono::milliseconds>(settings.feedTimeLimit) +
         std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

Expected<Settings> loadSettings(const std::string& path) {
  if (path.empty()) return invalid("no settings file can be located");
  auto text = readFile(path, settingsSizeLimit);
  if (!text)
    return frameworkError(ErrorCode::invalidSettings, "cannot read " + path, text.error().code);
  return parseSettings(*text);
}

bool isSupportedURL(std::string_view url) {
  // Unsigned bytes keep non-ASCII characters from comparing as negative and being refused here.
  // Refusing NUL also means c_str() below hands curl the whole text.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  // curl allocates each part, so it is copied and freed here; a part that is absent reads as
  // empty.
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value) return {};
    std::string copy = value;
    curl_free(value);
    return copy;
  };
  // curl adds a missing scheme only when asked to guess, so the text named its scheme itself.
  std::string scheme = tavori::asciiLowercase(part(CURLUPART_SCHEME));
  if (scheme == "http" || scheme == "https") {
    // curl, like a browser, reads "https:///name" as the host "name"; the text must name its
    // host right after the two slashes itself.
    std::string_view rest = url.substr(scheme.size() + 1);
    return rest.starts_with("//") && !rest.substr(2).starts_with("/") &&
           !part(CURLUPART_HOST).empty();
  }
  if (scheme == "file") return part(CURLUPART_PATH).starts_with("/");
  return false;
}

bool isFileURL(std::string_view url) {
  // substr shortens itself for text under five characters. Only the prefix is examined, so
  // validity must come from isSupportedURL.
  return tavori::equalsIgnoringAsciiCase(url.substr(0, 5), "file:");
}

// An empty TAMSEL_SETTINGS counts as unset; any other value is used as it stands, even a relative
// one. A settings path left empty is refused later by loadSettings.
Paths pathsFromEnvironment(const std::function<const char*(const char*)>& getenv) {
  Paths paths;
  const char* settings = getenv("TAMSEL_SETTINGS");
  if (settings && settings[0] != '\0') {
    paths.settingsFile = settings;
  } else if (auto config = tavori::configHome(getenv); !config.empty()) {
    paths.settingsFile = config.string() + "/tamsel/settings.json";
  }
  if (auto cache = tavori::cacheHome(getenv); !cache.empty()) {
    paths.stagingFolder = cache.string() + "/tamsel/staging";
  }
  if (auto state = tavori::stateHome(getenv); !state.empty()) {
    paths.installedFile = state.string() + "/tamsel/installed.json";
    paths.rolloutFile = state.string() + "/tamsel/rollout.json";
  }
  return paths;
}

}  // namespace tamsel
