// Checks that a staged archive is the release its feed describes and that its publisher signed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/feed.h"

namespace tamsel {

/// SHA-256 of `bytes`, 32 raw bytes.
std::string sha256(std::string_view bytes);

/// True when `signature` (64 bytes) is a valid Ed25519 signature of `message` by `publicKey`
/// (32 raw bytes).
bool verifyEd25519(std::string_view message, std::string_view signature, std::string_view publicKey);

/// Checks the file at `path` against `release`: its length, then its SHA-256, then its Ed25519
/// signature by `publicKey`. Returns null when all three hold, else an error of the framework's
/// domain (`sizeMismatch`, `digestMismatch`, `signature`, or `staging` when the file cannot be
/// read).
std::optional<Error> verifyArchive(const std::string& path, const Release& release, std::string_view publicKey);

}  // namespace tamsel
