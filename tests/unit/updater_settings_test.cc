/*
 * Checks how the updater's configuration is read from JSON text or a file, which values it
 * refuses, which feed addresses it accepts, and where its files lie for a given environment. The
 * parsing tests start from a fresh copy of one valid document, change a member or two, and pass
 * the dumped text to parseSettings, so a different result comes from that change. The time limit,
 * address and path tests each run a table through a single function. Only the loading test writes
 * to disk, and the tests share nothing but a constant key, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>

#include "updater/settings.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The raw key is 32 bytes, the length of an Ed25519 public key. The document carries it in base64,
// and parseSettings gives the raw bytes back.
const std::string key = std::string(32, '\x11');

// Leaves out feedTimeLimit and minimumDownloadRate on purpose: ReadsEveryKey relies on their
// absence to see the defaults. Every row of the refusal test also relies on this document being
// accepted as it stands.
json validSettings() {
  return {{"version", "0.1.6"},
          {"automaticallyChecksForUpdates", true},
          {"installationTarget", "/opt/tavori/Tavori.tar.gz"},
          {"publicKey", testing::base64(key)}};
}

TEST(UpdaterSettings, ReadsEveryKey) {
  auto settings = parseSettings(validSettings().dump());
  ASSERT_TRUE(settings) << settings.error().description;
  EXPECT_EQ(settings->version, "0.1.6");
  EXPECT_TRUE(settings->automaticallyChecksForUpdates);
  EXPECT_EQ(settings->installationTarget, "/opt/tavori/Tavori.tar.gz");
  EXPECT_EQ(settings->publicKey, key);
  // Neither limit is in the document, so these two are the defaults: 180 seconds, and 16384 bytes
  // a second.
  EXPECT_EQ(settings->feedTimeLimit, std::chrono::seconds(180));
  EXPECT_EQ(settings->minimumDownloadRate, 16384u);

  json quick = validSettings();
  quick["feedTimeLimit"] = 2;
  // A double, so the text holds a number with a fraction part of zero. It must still be read as
  // the whole number 1000000, while 1.5 is refused for the time limit below.
  quick["minimumDownloadRate"] = 1e6;
  settings = parseSettings(quick.dump());
  ASSERT_TRUE(settings) << settings.error().description;
  EXPECT_EQ(settings->feedTimeLimit, std::chrono::seconds(2));
  EXPECT_EQ(settings->minimumDownloadRate, 1000000u);

  json quiet = validSettings();
  // Without the key, automatic checks are off, so an installation has to ask for them. The unknown
  // member added next is ignored, not refused.
  quiet.erase("automaticallyChecksForUpdates");
  quiet["somethingElse"] = {1, 2};
  settings = parseSettings(quiet.dump());
  ASSERT_TRUE(settings) << settings.error().description;
  EXPECT_FALSE(settings->automaticallyChecksForUpdates);
}

TEST(UpdaterSettings, RefusesMissingOrWrongKeysWithoutQuotingValues) {
  // Each row spoils one member, and a null value removes it. The hex key consists of valid base64
  // characters, but 64 of them decode to 48 bytes, so it is refused for its length, not its
  // alphabet. The time limit of 86401 is one second more than a day.
  const testing::MemberRow rows[] = {
      {.what = "no version", .key = "version", .value = nullptr},
      {.what = "version not a build version", .key = "version", .value = "latest"},
      {.what = "version as number", .key = "version", .value = 6},
      {.what = "automatic checks as text", .key = "automaticallyChecksForUpdates", .value = "yes"},
      {.what = "automatic checks as number", .key = "automaticallyChecksForUpdates", .value = 1},
      {.what = "no target", .key = "installationTarget", .value = nullptr},
      {.what = "relative target", .key = "installationTarget", .value = "Tavori.tar.gz"},
      {.what = "target a folder", .key = "installationTarget", .value = "/opt/tavori/"},
      {.what = "target the root", .key = "installationTarget", .value = "/"},
      {.what = "no key", .key = "publicKey", .value = nullptr},
      {.what = "key too short", .key = "publicKey", .value = testing::base64(std::string(31, 'k'))},
      {.what = "key in hex", .key = "publicKey", .value = std::string(64, 'a')},
      {.what = "feed time limit zero", .key = "feedTimeLimit", .value = 0},
      {.what = "feed time limit over a day", .key = "feedTimeLimit", .value = 86401},
      {.what = "feed time limit fractional", .key = "feedTimeLimit", .value = 1.5},
      {.what = "feed time limit as text", .key = "feedTimeLimit", .value = "60"},
      {.what = "download rate zero", .key = "minimumDownloadRate", .value = 0},
      {.what = "download rate negative", .key = "minimumDownloadRate", .value = -1},
      {.what = "download rate as text", .key = "minimumDownloadRate", .value = "fast"},
  };
  for (const testing::MemberRow& row : rows) {
    SCOPED_TRACE(row.what);
    json document = validSettings();
    testing::setOrRemove(document, row.key, row.value);
    auto settings = parseSettings(document.dump());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().domain, errorDomain);
    EXPECT_EQ(settings.error().code, 6000);
    // The message has to name the member at fault, so that the user can find it in the file.
    EXPECT_NE(settings.error().description.find(row.key), std::string::npos);
    if (row.value.is_string()) {
      // A string value must not turn up anywhere in the message, even by chance. The row for the
      // root has the value "/", so its message can hold no slash at all, and the one for "60"
      // rules out a message that mentions 6000.
      EXPECT_EQ(settings.error().description.find(row.value.get<std::string>()), std::string::npos);
    }
  }
  // Text that does not parse and JSON that is not an object are both returned as errors; neither
  // may throw out of parseSettings.
  EXPECT_FALSE(parseSettings("not json"));
  EXPECT_FALSE(parseSettings("[]"));
}

TEST(UpdaterSettings, AnArchiveMayTakeTheFeedsTimePlusItsSizeAtTheMinimumRate) {
  using std::chrono::milliseconds;
  struct Row {
    const char* what;
    // The defaults repeat those of the settings, so a row states only what it changes.
    std::uint64_t feedSeconds = 180;
    std::uint64_t rate = 16384;
    std::uint64_t size;
    milliseconds limit;
  };
  // The limit is the feed's time plus size * 1000 / rate milliseconds, rounded up. One byte at
  // 16384 a second takes 0.06 ms and counts as 1; 48'213'377 bytes take 2'942'710.999 ms and count
  // as 2'942'711. In the last row 2^53 * 1000 is about 9.007e18, just under the signed 64-bit
  // maximum of about 9.223e18, so a larger factor would overflow.
  const Row rows[] = {
      {.what = "one byte", .size = 1, .limit = milliseconds(180'001)},
      {.what = "48 MB at the default rate",
       .size = 48'213'377,
       .limit = milliseconds(180'000 + 2'942'711)},
      {.what = "a shortened limit",
       .feedSeconds = 2,
       .rate = 1'000'000,
       .size = 300'000,
       .limit = milliseconds(2'300)},
      {.what = "the largest size a feed states, at one byte a second",
       .feedSeconds = 1,
       .rate = 1,
       .size = std::uint64_t{1} << 53,
       .limit = milliseconds(1'000 + (std::int64_t{1} << 53) * 1'000)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Settings settings;
    settings.feedTimeLimit = std::chrono::seconds(row.feedSeconds);
    settings.minimumDownloadRate = row.rate;
    EXPECT_EQ(archiveTimeLimit(settings, row.size), row.limit);
  }
}

TEST(UpdaterSettings, LoadsAFileAndReportsAMissingOne) {
  testing::TempFolder folder;
  testing::writeFile(folder.at("settings.json"), validSettings().dump());
  auto loaded = loadSettings(folder.at("settings.json"));
  ASSERT_TRUE(loaded) << loaded.error().description;
  EXPECT_EQ(loaded->version, "0.1.6");

  // A file that cannot be read gives the same code as one with bad content, and an empty path is
  // refused too.
  auto missing = loadSettings(folder.at("absent.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 6000);
  EXPECT_FALSE(loadSettings(""));
}

TEST(UpdaterSettings, SupportsAbsoluteHttpHttpsAndFileURLsOnly) {
  struct Row {
    const char* url;
    bool supported;
  };
  // The scheme is compared without regard to case. HTTP and HTTPS need a host, while a file URL
  // may leave it empty or say localhost. A space or a line break anywhere refuses the whole
  // address; nothing is trimmed.
  const Row rows[] = {
      {"https://updates.example.com/feed.json", true},
      {"http://127.0.0.1:8080/feed.json", true},
      {"HTTPS://updates.example.com/feed.json", true},
      {"file:///srv/updates/feed.json", true},
      {"file://localhost/srv/updates/feed.json", true},
      {"updates.example.com/feed.json", false},
      {"/srv/updates/feed.json", false},
      {"feed.json", false},
      {"ftp://updates.example.com/feed.json", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///feed.json", false},
      {"https://updates.example.com/my feed.json", false},
      {"https://updates.example.com/feed.json\n", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(isSupportedURL(row.url), row.supported);
  }
}

TEST(UpdaterSettings, PathsFollowTheEnvironment) {
  // The expected home for the last row, looked up for whichever account runs the test, since no
  // fixed path would hold on every machine.
  const std::string accountHome = ::getpwuid(::getuid())->pw_dir;
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    // The rows fill this by position: settings file, staging folder, installed record, rollout
    // file. Reordering the members of Paths would silently mix up the expectations.
    Paths expected;
  };
  const Row rows[] = {
      {.what = "home only",
       .environment = {{"HOME", "/home/ada"}},
       .expected = {"/home/ada/.config/tamsel/settings.json", "/home/ada/.cache/tamsel/staging",
                    "/home/ada/.local/state/tamsel/installed.json",
                    "/home/ada/.local/state/tamsel/rollout.json"}},
      {.what = "XDG folders",
       .environment = {{"HOME", "/home/ada"},
                       {"XDG_CONFIG_HOME", "/c"},
                       {"XDG_CACHE_HOME", "/k"},
                       {"XDG_STATE_HOME", "/s"}},
       .expected = {"/c/tamsel/settings.json", "/k/tamsel/staging", "/s/tamsel/installed.json",
                    "/s/tamsel/rollout.json"}},
      {.what = "settings file named",
       .environment = {{"HOME", "/home/ada"}, {"TAMSEL_SETTINGS", "/tmp/t/settings.json"}},
       .expected = {"/tmp/t/settings.json", "/home/ada/.cache/tamsel/staging",
                    "/home/ada/.local/state/tamsel/installed.json",
                    "/home/ada/.local/state/tamsel/rollout.json"}},
      {.what = "relative and empty XDG values are ignored",
       .environment = {{"HOME", "/home/ada"},
                       {"XDG_CONFIG_HOME", "config"},
                       {"XDG_CACHE_HOME", ""},
                       {"TAMSEL_SETTINGS", ""}},
       .expected = {"/home/ada/.config/tamsel/settings.json", "/home/ada/.cache/tamsel/staging",
                    "/home/ada/.local/state/tamsel/installed.json",
                    "/home/ada/.local/state/tamsel/rollout.json"}},
      {.what = "a relative HOME: the password database's home",
       .environment = {{"HOME", "relative"}},
       .expected = {accountHome + "/.config/tamsel/settings.json",
                    accountHome + "/.cache/tamsel/staging",
                    accountHome + "/.local/state/tamsel/installed.json",
                    accountHome + "/.local/state/tamsel/rollout.json"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Stands in for getenv: null for a variable that is not set, which differs from one set to an
    // empty string. The pointer stays valid because the row outlives the call.
    Paths paths = pathsFromEnvironment([&](const char* name) -> const char* {
      auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(paths.settingsFile, row.expected.settingsFile);
    EXPECT_EQ(paths.stagingFolder, row.expected.stagingFolder);
    EXPECT_EQ(paths.installedFile, row.expected.installedFile);
    EXPECT_EQ(paths.rolloutFile, row.expected.rolloutFile);
  }
}

}  // namespace
}  // namespace tamsel
