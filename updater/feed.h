// The update feed: a JSON Feed 1.1 document whose release items carry an `_update` object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/errors.h"

namespace tamsel {

inline constexpr std::size_t sha256Length = 32;
inline constexpr std::size_t signatureLength = 64;
/// The longest feed document the framework reads: a feed is a short list of releases, and
/// anything longer is not one.
inline constexpr std::uint64_t feedSizeLimit = 8 << 20;

/// Where a release's block map is, as the feed lists it.
struct BlockMapListing {
  std::string url;         ///< absolute http, https or file URL
  std::uint64_t size = 0;  ///< its length in bytes, at least 1
  std::string sha256;      ///< 32 raw bytes; the release's signature covers it
};

/// One release the feed offers.
struct Release {
  std::string version;         ///< build version, compared with the installed one
  std::string displayVersion;  ///< shown to the user; the build version when the feed has none
  std::string url;             ///< absolute http, https or file URL of the archive
  std::uint64_t size = 0;      ///< the archive's length in bytes, at least 1
  std::string sha256;          ///< the archive's SHA-256, 32 raw bytes
  std::string signature;       ///< Ed25519 signature of signedMessage (verify.h), 64 bytes
  /// The block map that lets an installation fetch only the chunks it lacks, when listed.
  std::optional<BlockMapListing> blockMap;
  /// The share of installations, 0 to 100, to which the release is offered (rollout.h).
  int rolloutPercent = 100;
};

/// Reads a feed document. Items without an `_update` member are not releases and are skipped;
/// an item whose `_update` object is incomplete or wrongly typed makes the whole feed an
/// `invalidFeed` error, so a publishing mistake shows instead of hiding a release. The
/// `_update` object holds "version" (a build version), "displayVersion" (optional string),
/// "url", "size" (an integral number of bytes), "sha256" (64 hex digits) and "ed25519"
/// (base64 of the 64-byte signature), and optionally "blockmap" (an object with "url", "size"
/// and "sha256" as for the archive) and "rolloutPercent" (a whole number from 0 to 100).
///
/// A release may name a `file` URL only when the feed itself came from `feedURL`, a `file` URL:
/// a feed from a server has no business pointing the framework at local files.
Expected<std::vector<Release>> parseFeed(std::string_view text, std::string_view feedURL);

/// One item of a feed, read with parseFeed's rules: a release, an item that is none (it has no
/// `_update` member), or the error that would make the whole feed invalid.
struct FeedItem {
  std::size_t index = 0;  ///< its place in the feed's "items"
  std::optional<Expected<Release>> release;
};

/// Reads each item of a feed on its own, by the rules parseFeed applies to all of them (parseFeed
/// is built on it), so that a publisher's check names every item an installation would refuse
/// instead of the first. Fails only when the document itself is no feed (not JSON, not a JSON
/// Feed document, no items array).
Expected<std::vector<FeedItem>> readFeedItems(std::string_view text, std::string_view feedURL);

/// The newest release newer than `installedVersion` among those `offered` accepts (all when
/// empty), or null when there is none. Among releases of equal version the first in the feed
/// wins.
const Release* newestRelease(const std::vector<Release>& releases,
                             std::string_view installedVersion,
                             const std::function<bool(const Release&)>& offered = {});

}  // namespace tamsel
