// Phased rollout: each installation draws a bucket once, and a release is offered to the
// installations whose bucket is below its rollout percentage.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "updater/feed.h"
#include "updater/files.h"

namespace tamsel {

/// Buckets run from 0 to 99, so a percentage of p offers a release to p in 100 installations,
/// and raising it widens the same group rather than drawing a new one.
inline constexpr int rolloutBuckets = 100;

/// This installation's bucket, as kept in `file` (a JSON object `{"bucket": n}`, beside the
/// record of installed versions). When the file is missing, or holds no bucket, `draw()` picks
/// one and it is written there; the first instance to write it wins, and every instance then
/// reads that one. When the file cannot be written the drawn bucket is returned all the same
/// (the next call may draw again).
int rolloutBucket(const std::string& file, const std::function<int()>& draw);

/// Removes, from the folder of the bucket's `file`, the temporary files of its writes that a run
/// killed halfway left there once they are older than `age` (a younger one may be another
/// instance's write in progress). Nothing else there is touched. A write leaves none where the
/// file system makes files without a name; this is for the others, and for files left by earlier
/// versions of the framework.
void removeAbandonedRolloutFiles(const std::string& file,
                                 std::chrono::seconds age = tavori::staleAfter);

/// A bucket drawn uniformly from the system's random source.
int drawRolloutBucket();

/// True when `release` is offered to an installation whose bucket `bucket()` gives; `bucket` is
/// called only for a percentage strictly between 0 and 100, so the bucket is drawn only once a
/// feed needs it.
bool isOffered(const Release& release, const std::function<int()>& bucket);

}  // namespace tamsel
