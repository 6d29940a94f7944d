// Differential download: a release assembled from the chunks the installed file already holds
// and range requests for the rest, as the release's block map describes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/blockmap.h"
#include "updater/feed.h"
#include "updater/transport.h"

namespace tamsel {

/// What an assembly cost.
struct DeltaCost {
  std::uint64_t bytesFetched = 0;  ///< bytes of the archive that came over the network
  std::uint64_t bytesReused = 0;   ///< bytes taken from the installed file
  std::uint64_t requests = 0;      ///< range requests made
};

/// Where an assembly may look and how long it may take.
struct DeltaLimits {
  std::chrono::steady_clock::time_point deadline;
  /// True once the controller is going away; checked between chunks of local work.
  std::function<bool()> stopped;
};

/// Writes `release`'s archive to `fd` (an empty file, written from the start) as `map` lays it
/// out: each chunk whose SHA-256 some chunk of the regular file `installed` has is copied from
/// there, and each run of consecutive other chunks is asked of `release.url` with one range
/// request. Every chunk, from either side, must match the map's SHA-256 before it is written.
///
/// Fails with `cancelled` when `limits.stopped` or the transport says so, with a `download`
/// error when `fd` cannot be written, and otherwise with whatever went wrong: the installed file
/// shares no chunk, a server that ignores ranges or answers with something else, a chunk that
/// does not match the map, the deadline. On failure `fd` holds a partial archive.
Expected<DeltaCost> assembleFromDelta(Transport& transport, const Release& release,
                                      const BlockMap& map, const std::string& installed, int fd,
                                      const DeltaLimits& limits);

/// True when an assembly failed in a way that a full download can make good: anything but the
/// controller stopping or the staging file refusing writes.
bool isWorthAFullDownload(const Error& deltaFailure);

}  // namespace tamsel
