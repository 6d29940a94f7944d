// Checks that a staged archive is the release its feed describes and that its publisher signed it.
#pragma once

#include <string>
#include <string_view>

#include "updater/feed.h"

namespace tamsel {

/// SHA-256 of `bytes`, 32 raw bytes.
std::string sha256(std::string_view bytes);

/// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` by `publicKey`
/// (32 raw bytes).
bool verifyEd25519(std::string_view message, std::string_view signature,
                   std::string_view publicKey);

/// The bytes a publisher signs for `release`, so that a signature vouches for the build version
/// the feed claims as well as for the archive: four lines, each ending in a line feed,
///
///     tamsel-release-1
///     <build version, exactly as the feed writes it>
///     <size in decimal>
///     <SHA-256 in lower-case hex>
///
/// A release that lists a block map is signed as five lines instead, the first
/// `tamsel-release-2` and the fifth the block map's SHA-256 in lower-case hex, so that a feed
/// cannot pair a release with a block map of its own making.
///
/// An archive listed under any other version or size than the one signed does not verify.
std::string signedMessage(const Release& release);

/// True when `release.signature` is `publicKey`'s signature of signedMessage(release).
bool verifyReleaseSignature(const Release& release, std::string_view publicKey);

/// Checks the file at `path` against `release`: its length, then its SHA-256, then the Ed25519
/// signature by `publicKey` of its signedMessage. Succeeds when all three hold, else fails with an
/// error of the framework's domain (`sizeMismatch`, `digestMismatch`, `signature`, or `staging`
/// when the file cannot be read).
Expected<void> verifyArchive(const std::string& path, const Release& release,
                             std::string_view publicKey);

}  // namespace tamsel
