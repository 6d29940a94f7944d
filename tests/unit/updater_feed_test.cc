/*
 * Checks how a JSON feed becomes a list of releases and how the newest one is picked from it.
 * Small builders make a valid feed, a test changes one part of it, and the dumped text goes to
 * parseFeed together with the URL the feed came from, since that decides whether file URLs are
 * allowed inside. An item without an update member is skipped, but a malformed update refuses the
 * whole feed with code 1002. The tests of newestRelease need no JSON and build their releases
 * directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updater/feed.h"
#include "updater_test_support.h"

namespace tamsel {
namespace {

using nlohmann::json;

// An https address, so file URLs inside the feed are refused wherever this is passed.
const std::string remoteFeed = "https://updates.example.com/feed.json";
// 64 hex digits, the length of a SHA-256 digest of 32 bytes.
const std::string digestHex(64, 'a');
// 88 characters make 22 groups of four; 22 * 3 bytes less 2 for the padding is 64.
const std::string signatureBase64 = std::string(86, 'A') + "==";  // 64 zero bytes

// A complete, valid update object. The optional blockmap and rolloutPercent are left out, so tests
// see their defaults unless they add them.
json update(const std::string& version) {
  return {{"version", version},
          {"displayVersion", "Release " + version},
          {"url", "https://updates.example.com/tavori-" + version + ".tar.gz"},
          {"size", 1234},
          {"sha256", digestHex},
          {"ed25519", signatureBase64}};
}

// The format address in version is what marks the document as a feed; without it the document is
// refused.
json feed(json items) {
  return {{"version", "https://jsonfeed.org/version/1.1"},
          {"title", "Tavori!"},
          {"items", std::move(items)}};
}

// Sets just what the tests of newestRelease look at; the other members keep their defaults.
Release named(const std::string& version, const std::string& displayVersion) {
  Release release;
  release.version = version;
  release.displayVersion = displayVersion;
  return release;
}

json item(const std::string& version) { return {{"id", version}, {"_update", update(version)}}; }

TEST(UpdaterFeed, ReadsEveryFieldOfARelease) {
  json document = feed({item("0.1.7")});
  // Capital digits must decode too: 64 times F gives 32 bytes of 0xff.
  document["items"][0]["_update"]["sha256"] = std::string(64, 'F');
  auto releases = parseFeed(document.dump(), remoteFeed);
  ASSERT_TRUE(releases) << releases.error().description;
  ASSERT_EQ(releases->size(), 1u);
  const Release& release = releases->front();
  EXPECT_EQ(release.version, "0.1.7");
  EXPECT_EQ(release.displayVersion, "Release 0.1.7");
  EXPECT_EQ(release.url, "https://updates.example.com/tavori-0.1.7.tar.gz");
  EXPECT_EQ(release.size, 1234u);
  EXPECT_EQ(release.sha256, std::string(32, '\xff'));
  EXPECT_EQ(release.signature, std::string(64, '\0'));
}

TEST(UpdaterFeed, ReadsTheBlockMapAndTheRolloutWhereListed) {
  json listed = item("0.1.8");
  listed["_update"]["blockmap"] = {
      {"url", "https://updates.example.com/tavori-0.1.8.tar.gz.blockmap"},
      {"size", 4440},
      {"sha256", std::string(64, 'b')}};
  // Zero is a value of its own and must not be taken for a missing member, which would read as
  // 100.
  listed["_update"]["rolloutPercent"] = 0;
  // The first item has neither optional member, so one feed shows both the defaults and the listed
  // values, and that nothing carries over between items.
  auto releases = parseFeed(feed({item("0.1.7"), listed}).dump(), remoteFeed);
  ASSERT_TRUE(releases) << releases.error().description;
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_FALSE((*releases)[0].blockMap);
  EXPECT_EQ((*releases)[0].rolloutPercent, 100);
  ASSERT_TRUE((*releases)[1].blockMap);
  EXPECT_EQ((*releases)[1].blockMap->url,
            "https://updates.example.com/tavori-0.1.8.tar.gz.blockmap");
  EXPECT_EQ((*releases)[1].blockMap->size, 4440u);
  EXPECT_EQ((*releases)[1].blockMap->sha256, std::string(32, '\xbb'));
  EXPECT_EQ((*releases)[1].rolloutPercent, 0);
}

TEST(UpdaterFeed, SkipsItemsThatAreNotReleasesAndDefaultsTheDisplayVersion) {
  json plain = item("0.1.8");
  plain["_update"].erase("displayVersion");
  // The first item is an ordinary news entry with no update member. The outer braces become a JSON
  // array, because their elements are objects and not pairs that start with a string.
  json document = feed({{{"id", "news"}, {"content_text", "We moved."}}, plain});
  auto releases = parseFeed(document.dump(), remoteFeed);
  ASSERT_TRUE(releases) << releases.error().description;
  ASSERT_EQ(releases->size(), 1u);
  EXPECT_EQ(releases->front().displayVersion, "0.1.8");
}

TEST(UpdaterFeed, AcceptsWholeSizesWrittenAsFloatingPoint) {
  json document = feed({item("1")});
  // The value is dumped as 2048.0, so the parser meets a floating-point number. It counts as a
  // size because it is whole; 12.5 is refused in the next test.
  document["items"][0]["_update"]["size"] = 2048.0;
  auto releases = parseFeed(document.dump(), remoteFeed);
  ASSERT_TRUE(releases) << releases.error().description;
  EXPECT_EQ(releases->front().size, 2048u);
}

TEST(UpdaterFeed, RefusesAReleaseWithAMissingOrWronglyTypedField) {
  // Some lengths are chosen to miss by little: 62 hex digits are 31 bytes, and 84 base64
  // characters without padding are 84 / 4 * 3 = 63 bytes, valid base64 but one byte short of a
  // signature. The large size is 2^54; above 2^53 a double no longer holds every whole number.
  // Booleans are tried because a lenient conversion could read true as 1.
  const testing::MemberRow rows[] = {
      {.what = "no version", .key = "version", .value = nullptr},
      {.what = "numeric version", .key = "version", .value = 7},
      {.what = "version with letters", .key = "version", .value = "0.1.7-beta"},
      {.what = "empty display version", .key = "displayVersion", .value = ""},
      {.what = "numeric display version", .key = "displayVersion", .value = 17},
      {.what = "no url", .key = "url", .value = nullptr},
      {.what = "relative url", .key = "url", .value = "tavori.tar.gz"},
      {.what = "ftp url", .key = "url", .value = "ftp://example.com/tavori.tar.gz"},
      {.what = "file url in a feed from a server",
       .key = "url",
       .value = "file:///tmp/tavori.tar.gz"},
      {.what = "no size", .key = "size", .value = nullptr},
      {.what = "size as text", .key = "size", .value = "1234"},
      {.what = "size zero", .key = "size", .value = 0},
      {.what = "negative size", .key = "size", .value = -5},
      {.what = "fractional size", .key = "size", .value = 12.5},
      {.what = "size as boolean", .key = "size", .value = true},
      {.what = "size beyond 2^53", .key = "size", .value = 18014398509481984ull},
      {.what = "no digest", .key = "sha256", .value = nullptr},
      {.what = "short digest", .key = "sha256", .value = std::string(62, 'a')},
      {.what = "digest not hex", .key = "sha256", .value = std::string(63, 'a') + "g"},
      {.what = "no signature", .key = "ed25519", .value = nullptr},
      {.what = "signature of 63 bytes", .key = "ed25519", .value = std::string(84, 'A')},
      {.what = "signature not base64", .key = "ed25519", .value = std::string(86, '*') + "=="},
      {.what = "signature as array", .key = "ed25519", .value = json::array()},
      {.what = "block map as text", .key = "blockmap", .value = "https://example.com/b"},
      {.what = "block map without url",
       .key = "blockmap",
       .value = {{"size", 40}, {"sha256", digestHex}}},
      {.what = "block map from a file in a feed from a server",
       .key = "blockmap",
       .value = {{"url", "file:///tmp/b"}, {"size", 40}, {"sha256", digestHex}}},
      {.what = "block map without size",
       .key = "blockmap",
       .value = {{"url", "https://example.com/b"}, {"sha256", digestHex}}},
      {.what = "block map of size zero",
       .key = "blockmap",
       .value = {{"url", "https://example.com/b"}, {"size", 0}, {"sha256", digestHex}}},
      {.what = "block map with a short digest",
       .key = "blockmap",
       .value = {{"url", "https://example.com/b"}, {"size", 40}, {"sha256", "abcd"}}},
      {.what = "rollout above 100", .key = "rolloutPercent", .value = 101},
      {.what = "negative rollout", .key = "rolloutPercent", .value = -1},
      {.what = "fractional rollout", .key = "rolloutPercent", .value = 50.5},
      {.what = "rollout as text", .key = "rolloutPercent", .value = "50"},
      {.what = "rollout as boolean", .key = "rolloutPercent", .value = true},
  };
  for (const testing::MemberRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The first item stays valid, so these rows also show that one bad release refuses the feed
    // instead of being dropped from the list.
    json document = feed({item("0.1.6"), item("0.1.7")});
    json& changed = document["items"][1]["_update"];
    testing::setOrRemove(changed, row.key, row.value);
    auto releases = parseFeed(document.dump(), remoteFeed);
    ASSERT_FALSE(releases);
    EXPECT_EQ(releases.error().domain, errorDomain);
    EXPECT_EQ(releases.error().code, 1002);
    // The description must lead to the faulty member by index and name, for example
    // items[1]._update.size. For a block map the path up to blockmap is enough; whether a member
    // inside it is named is not checked.
    EXPECT_NE(releases.error().description.find(std::string("items[1]._update.") + row.key),
              std::string::npos)
        << releases.error().description;
  }
}

TEST(UpdaterFeed, AFileReleaseComesOnlyFromAFileFeed) {
  struct Row {
    const char* what;
    const char* feedURL;
    const char* releaseURL;
    bool accepted;
  };
  // The scheme is compared without regard to case on both sides: "FILE:" in a release from a
  // server is still refused, and "File:" still counts as a file feed. The URLs are only parsed
  // here, so none of these files has to exist.
  const Row rows[] = {
      {.what = "file feed, file release",
       .feedURL = "file:///srv/feed.json",
       .releaseURL = "file:///srv/tavori.tar.gz",
       .accepted = true},
      {.what = "file feed, http release",
       .feedURL = "file:///srv/feed.json",
       .releaseURL = "http://updates.example.com/tavori.tar.gz",
       .accepted = true},
      {.what = "http feed, file release",
       .feedURL = "http://updates.example.com/feed.json",
       .releaseURL = "file:///dev/zero",
       .accepted = false},
      {.what = "https feed, file release in capitals",
       .feedURL = "https://updates.example.com/feed.json",
       .releaseURL = "FILE:///tmp/fifo",
       .accepted = false},
      {.what = "capital file feed, file release",
       .feedURL = "File:///srv/feed.json",
       .releaseURL = "file:///srv/tavori.tar.gz",
       .accepted = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    json document = feed({item("0.1.7")});
    document["items"][0]["_update"]["url"] = row.releaseURL;
    auto releases = parseFeed(document.dump(), row.feedURL);
    // Fatal, because the branches below read either the releases or the error, and just one of
    // them is there.
    ASSERT_EQ(releases.ok(), row.accepted);
    if (row.accepted) {
      // The URL is kept as the feed wrote it.
      EXPECT_EQ(releases->front().url, row.releaseURL);
    } else {
      EXPECT_EQ(releases.error().code, 1002);
    }
  }
}

TEST(UpdaterFeed, RefusesDocumentsThatAreNotUpdateFeeds) {
  // Written out as text because the builders above cannot produce these shapes. An item whose
  // _update has the wrong type is refused, unlike an item that has none, which is skipped. Broken
  // JSON must come back as an error value and not as an exception from the JSON library.
  const std::pair<const char*, std::string> rows[] = {
      {"not JSON", "{\"items\": ["},
      {"empty", ""},
      {"an array", "[]"},
      {"no format", R"({"items": []})"},
      {"RSS in JSON", R"({"version": "2.0", "items": []})"},
      {"no items", R"({"version": "https://jsonfeed.org/version/1.1"})"},
      {"items an object", R"({"version": "https://jsonfeed.org/version/1.1", "items": {}})"},
      {"an item not an object",
       R"({"version": "https://jsonfeed.org/version/1.1", "items": ["0.1.7"]})"},
      {"update not an object",
       R"({"version": "https://jsonfeed.org/version/1.1", "items": [{"_update": "0.1.7"}]})"},
  };
  for (const auto& [what, text] : rows) {
    SCOPED_TRACE(what);
    auto releases = parseFeed(text, remoteFeed);
    ASSERT_FALSE(releases);
    EXPECT_EQ(releases.error().domain, errorDomain);
    EXPECT_EQ(releases.error().code, 1002);
  }
}

TEST(UpdaterFeed, PicksTheNewestReleaseNewerThanTheInstalledOne) {
  struct Row {
    const char* what;
    std::vector<const char*> versions;
    // Used by the rows that do not name an installed version.
    const char* installed = "0.1.6";
    const char* expected;  // null: no update
  };
  const Row rows[] = {
      {.what = "no releases", .versions = {}, .expected = nullptr},
      {.what = "only older and equal", .versions = {"0.1.5", "0.1.6", "0.1"}, .expected = nullptr},
      {.what = "one newer", .versions = {"0.1.5", "0.1.7"}, .expected = "0.1.7"},
      {.what = "several newer, newest not first",
       .versions = {"0.1.7", "0.1.10", "0.1.9"},
       .expected = "0.1.10"},
      {.what = "numeric, not textual order",
       .versions = {"0.1.9", "0.1.10"},
       .installed = "0.1.8",
       .expected = "0.1.10"},
      {.what = "more parts", .versions = {"1.0", "1.0.1"}, .installed = "1", .expected = "1.0.1"},
      {.what = "equal to installed with more zeros", .versions = {"0.1.6.0"}, .expected = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Release> releases;
    for (const char* version : row.versions) releases.push_back(named(version, version));
    // The result is a pointer, null when nothing is newer, so the vector has to outlive its use.
    const Release* newest = newestRelease(releases, row.installed);
    if (!row.expected) {
      EXPECT_EQ(newest, nullptr);
    } else {
      ASSERT_NE(newest, nullptr);
      EXPECT_EQ(newest->version, row.expected);
    }
  }
}

TEST(UpdaterFeed, TheFirstOfEqualNewestReleasesWins) {
  // 0.2 and 0.2.0 are equal as versions, so the display versions tell them apart. A later release
  // must be strictly newer to replace the one found so far; accepting an equal one would return
  // "second".
  std::vector<Release> releases{named("0.2", "first"), named("0.2.0", "second"),
                                named("0.1.9", "older")};
  const Release* newest = newestRelease(releases, "0.1");
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->displayVersion, "first");
}

}  // namespace
}  // namespace tamsel
