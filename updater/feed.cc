/*
 * Turns feed text into checked releases and picks the one to offer. readFeedItems parses the
 * document and hands each `_update` value to parseRelease, which stops at the first bad member and
 * returns an error naming its path, such as "items[2]._update.size". parseFeed walks those results
 * and gives up at the first error, and newestRelease searches a list of releases like the one it
 * returns. No state is kept between calls; the feed's own URL only decides whether file URLs may
 * appear.
 */
#include "updater/feed.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "common/json_members.h"
#include "updater/settings.h"
#include "updater/version.h"

namespace tamsel {

namespace {

using nlohmann::json;

/// Sizes above 2^53 cannot be told apart from their neighbours in a JSON number.
constexpr std::uint64_t largestSize = std::uint64_t{1} << 53;

Error invalid(const std::string& why) { return frameworkError(ErrorCode::invalidFeed, why); }

/// A positive whole number of bytes, written as an integer or as a whole floating-point value.
std::optional<std::uint64_t> sizeMember(const json& object, const char* key) {
  // The lower bound of 1 refuses a size of zero. An absent member gives nullopt just as a bad one
  // does, so callers report both with one message.
  const json* value = tavori::member(object, key);
  return value ? tavori::wholeNumberBetween(*value, 1, largestSize) : std::nullopt;
}

/// 32 raw bytes from 64 hex digits of either case.
std::optional<std::string> digestMember(const json& object, const char* key) {
  const std::string* text = tavori::stringMember(object, key);
  std::optional<std::string> digest;
  if (text) digest = tavori::decodeHex(*text);
  // The length is checked on the decoded bytes, where 64 digits have become 32.
  if (!digest || digest->size() != sha256Length) return std::nullopt;
  return digest;
}

Expected<Release> parseRelease(const json& update, const std::string& where, bool localFeed) {
  if (!update.is_object()) return invalid(where + " is not an object");
  Release release;

  const std::string* version = tavori::stringMember(update, "version");
  if (!version || !isValidVersion(*version))
    return invalid(where + ".version is not a build version");
  release.version = *version;

  // The build version stands in only when the member is absent; one that is present but empty
  // fails the release.
  if (update.contains("displayVersion")) {
    const std::string* display = tavori::stringMember(update, "displayVersion");
    if (!display || display->empty()) return invalid(where + ".displayVersion is not a string");
    release.displayVersion = *display;
  } else {
    release.displayVersion = release.version;
  }

  const std::string* url = tavori::stringMember(update, "url");
  if (!url || !isSupportedURL(*url))
    return invalid(where + ".url is not an http, https or file URL");
  if (isFileURL(*url) && !localFeed)
    return invalid(where + ".url is a file URL in a feed that is not a file");
  release.url = *url;

  auto size = sizeMember(update, "size");
  if (!size) return invalid(where + ".size is not a positive whole number");
  release.size = *size;

  auto digest = digestMember(update, "sha256");
  if (!digest) return invalid(where + ".sha256 is not a SHA-256 digest");
  release.sha256 = std::move(*digest);

  const std::string* signatureText = tavori::stringMember(update, "ed25519");
  std::optional<std::string> signature;
  if (signatureText) signature = tavori::decodeBase64(*signatureText);
  // Only the form is checked here, base64 of 64 bytes; nothing is verified against the archive.
  if (!signature || signature->size() != signatureLength) {
    return invalid(where + ".ed25519 is not a base64 Ed25519 signature");
  }
  release.signature = std::move(*signature);

  // The listing is optional, but once present it must be complete: a broken one fails the release
  // instead of being ignored.
  if (const json* blockMap = tavori::member(update, "blockmap")) {
    const json& listing = *blockMap;
    const std::string* mapURL = tavori::stringMember(listing, "url");
    if (!mapURL || !isSupportedURL(*mapURL))
      return invalid(where + ".blockmap.url is not an http, https or file URL");
    // The map needs the same test as the archive, or a feed from a server could still name a local
    // file through it.
    if (isFileURL(*mapURL) && !localFeed)
      return invalid(where + ".blockmap.url is a file URL in a feed that is not a file");
    auto mapSize = sizeMember(listing, "size");
    if (!mapSize) return invalid(where + ".blockmap.size is not a positive whole number");
    auto mapDigest = digestMember(listing, "sha256");
    if (!mapDigest) return invalid(where + ".blockmap.sha256 is not a SHA-256 digest");
    release.blockMap = BlockMapListing{*mapURL, *mapSize, std::move(*mapDigest)};
  }

  // Zero is a valid share and differs from an absent member, which leaves the default of 100.
  if (const json* percent = tavori::member(update, "rolloutPercent")) {
    auto whole = tavori::wholeNumberBetween(*percent, 0, 100);
    if (!whole) return invalid(where + ".rolloutPercent is not a whole number from 0 to 100");
    release.rolloutPercent = static_cast<int>(*whole);
  }
  return release;
}

}  // namespace

Expected<std::vector<FeedItem>> readFeedItems(std::string_view text, std::string_view feedURL) {
  // With exceptions turned off, malformed text comes back as a discarded value, which must be
  // ruled out before the document is used.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return invalid("the feed is not JSON");
  if (!document.is_object()) return invalid("the feed is not a JSON object");
  const std::string* format = tavori::stringMember(document, "version");
  // A prefix test, so version/1 and version/1.1 both pass.
  if (!format || !format->starts_with("https://jsonfeed.org/version/1")) {
    return invalid("the feed is not a JSON Feed document");
  }
  auto items = document.find("items");
  if (items == document.end() || !items->is_array()) return invalid("the feed has no items array");

  const bool localFeed = isFileURL(feedURL);
  std::vector<FeedItem> read;
  read.reserve(items->size());
  for (std::size_t index = 0; index < items->size(); ++index) {
    const json& item = (*items)[index];
    std::string where = "items[" + std::to_string(index) + "]";
    // The entry starts as an item without a release and is filled in below, so the result has one
    // element per feed item, in feed order.
    FeedItem& entry = read.emplace_back(FeedItem{index, std::nullopt});
    if (!item.is_object()) {
      entry.release = invalid(where + " is not an object");
      continue;
    }
    // A null `_update` still counts as present and reaches parseRelease, which refuses it as not
    // an object.
    auto update = item.find("_update");
    if (update != item.end()) entry.release = parseRelease(*update, where + "._update", localFeed);
  }
  return read;
}

Expected<std::vector<Release>> parseFeed(std::string_view text, std::string_view feedURL) {
  auto items = readFeedItems(text, feedURL);
  if (!items) return items.error();
  std::vector<Release> releases;
  for (FeedItem& item : *items) {
    // Two layers are unwrapped: the optional is empty for an item that is no release, and the
    // Expected inside holds a release or its error.
    if (!item.release) continue;
    if (!*item.release) return item.release->error();
    releases.push_back(std::move(**item.release));
  }
  return releases;
}

// The result points into `releases`, so it is valid only while that vector lives unchanged.
const Release* newestRelease(const std::vector<Release>& releases,
                             std::string_view installedVersion,
                             const std::function<bool(const Release&)>& offered) {
  const Release* newest = nullptr;
  for (const Release& release : releases) {
    if (offered && !offered(release)) continue;
    // The bar rises with each pick: with 1.0 installed and 1.1, 1.3, 1.2 listed, it goes from 1.0
    // to 1.1 to 1.3, and 1.2 is passed over.
    const std::string_view floor = newest ? std::string_view(newest->version) : installedVersion;
    if (compareVersions(release.version, floor) > 0) newest = &release;
  }
  return newest;
}

}  // namespace tamsel
