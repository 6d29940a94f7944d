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

const std::string key = std::string(32, '\x11');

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
  EXPECT_EQ(settings->feedTimeLimit, std::chrono::seconds(180));
  EXPECT_EQ(settings->minimumDownloadRate, 16384u);

  json quick = validSettings();
  quick["feedTimeLimit"] = 2;
  quick["minimumDownloadRate"] = 1e6;
  settings = parseSettings(quick.dump());
  ASSERT_TRUE(settings) << settings.error().description;
  EXPECT_EQ(settings->feedTimeLimit, std::chrono::seconds(2));
  EXPECT_EQ(settings->minimumDownloadRate, 1000000u);

  json quiet = validSettings();
  quiet.erase("automaticallyChecksForUpdates");
  quiet["somethingElse"] = {1, 2};
  settings = parseSettings(quiet.dump());
  ASSERT_TRUE(settings) << settings.error().description;
  EXPECT_FALSE(settings->automaticallyChecksForUpdates);
}

TEST(UpdaterSettings, RefusesMissingOrWrongKeysWithoutQuotingValues) {
  const testing::MemberRow rows[] = {
      {"no version", "version", nullptr},
      {"version not a build version", "version", "latest"},
      {"version as number", "version", 6},
      {"automatic checks as text", "automaticallyChecksForUpdates", "yes"},
      {"automatic checks as number", "automaticallyChecksForUpdates", 1},
      {"no target", "installationTarget", nullptr},
      {"relative target", "installationTarget", "Tavori.tar.gz"},
      {"target a folder", "installationTarget", "/opt/tavori/"},
      {"target the root", "installationTarget", "/"},
      {"no key", "publicKey", nullptr},
      {"key too short", "publicKey", testing::base64(std::string(31, 'k'))},
      {"key in hex", "publicKey", std::string(64, 'a')},
      {"feed time limit zero", "feedTimeLimit", 0},
      {"feed time limit over a day", "feedTimeLimit", 86401},
      {"feed time limit fractional", "feedTimeLimit", 1.5},
      {"feed time limit as text", "feedTimeLimit", "60"},
      {"download rate zero", "minimumDownloadRate", 0},
      {"download rate negative", "minimumDownloadRate", -1},
      {"download rate as text", "minimumDownloadRate", "fast"},
  };
  for (const testing::MemberRow& row : rows) {
    SCOPED_TRACE(row.what);
    json document = validSettings();
    testing::setOrRemove(document, row.key, row.value);
    auto settings = parseSettings(document.dump());
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().domain, errorDomain);
    EXPECT_EQ(settings.error().code, 6000);
    EXPECT_NE(settings.error().description.find(row.key), std::string::npos);
    if (row.value.is_string()) {
      EXPECT_EQ(settings.error().description.find(row.value.get<std::string>()), std::string::npos);
    }
  }
  EXPECT_FALSE(parseSettings("not json"));
  EXPECT_FALSE(parseSettings("[]"));
}

TEST(UpdaterSettings, AnArchiveMayTakeTheFeedsTimePlusItsSizeAtTheMinimumRate) {
  using std::chrono::milliseconds;
  struct Row {
    const char* what;
    std::uint64_t feedSeconds;
    std::uint64_t rate;
    std::uint64_t size;
    milliseconds limit;
  };
  const Row rows[] = {
      {.what = "one byte", .feedSeconds = 180, .rate = 16384, .size = 1, .limit = milliseconds(180'001)},
      {.what = "48 MB at the default rate", .feedSeconds = 180, .rate = 16384, .size = 48'213'377,
       .limit = milliseconds(180'000 + 2'942'711)},
      {.what = "a shortened limit", .feedSeconds = 2, .rate = 1'000'000, .size = 300'000,
       .limit = milliseconds(2'300)},
      {.what = "the largest size a feed states, at one byte a second", .feedSeconds = 1, .rate = 1,
       .size = std::uint64_t{1} << 53, .limit = milliseconds(1'000 + (std::int64_t{1} << 53) * 1'000)},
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
  const std::string accountHome = ::getpwuid(::getuid())->pw_dir;
  struct Row {
    const char* what;
    std::map<std::string, std::string> environment;
    Paths expected;
  };
  const Row rows[] = {
      {"home only",
       {{"HOME", "/home/ada"}},
       {"/home/ada/.config/tamsel/settings.json", "/home/ada/.cache/tamsel/staging",
        "/home/ada/.local/state/tamsel/installed.json"}},
      {"XDG folders",
       {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"XDG_STATE_HOME", "/s"}},
       {"/c/tamsel/settings.json", "/k/tamsel/staging", "/s/tamsel/installed.json"}},
      {"settings file named",
       {{"HOME", "/home/ada"}, {"TAMSEL_SETTINGS", "/tmp/t/settings.json"}},
       {"/tmp/t/settings.json", "/home/ada/.cache/tamsel/staging", "/home/ada/.local/state/tamsel/installed.json"}},
      {"relative and empty XDG values are ignored",
       {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", ""}, {"TAMSEL_SETTINGS", ""}},
       {"/home/ada/.config/tamsel/settings.json", "/home/ada/.cache/tamsel/staging",
        "/home/ada/.local/state/tamsel/installed.json"}},
      {"a relative HOME: the password database's home", {{"HOME", "relative"}},
       {accountHome + "/.config/tamsel/settings.json", accountHome + "/.cache/tamsel/staging",
        accountHome + "/.local/state/tamsel/installed.json"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Paths paths = pathsFromEnvironment([&](const char* name) -> const char* {
      auto it = row.environment.find(name);
      return it == row.environment.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(paths.settingsFile, row.expected.settingsFile);
    EXPECT_EQ(paths.stagingFolder, row.expected.stagingFolder);
    EXPECT_EQ(paths.installedFile, row.expected.installedFile);
  }
}

}  // namespace
}  // namespace tamsel
