// tamsel-publish: the publisher's keys, releases, rollouts and the check of a live feed, all made
// and read with the framework's own code (the signed message, the block map, the feed's rules),
// so that what the tool writes or accepts is exactly what an installation accepts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::publish {

/// Where a command speaks. The tool passes its standard output and error; tests collect both.
struct Console {
  /// What a command gives back: a public key, the `_update` object written, a check's findings.
  std::function<void(std::string_view)> out;
  /// The one line of a failure, and progress.
  std::function<void(std::string_view)> err;
  /// True when standard error is a terminal: only then is progress shown.
  bool showsProgress = false;
};

/// Exit statuses of run().
inline constexpr int succeeded = 0;
inline constexpr int refused = 1;  ///< a step refused (nothing changed), or problems found
inline constexpr int misused = 2;  ///< the command line itself is wrong

/// Runs `tamsel-publish ARGUMENTS...` (the arguments without the program's name):
///
///     keygen KEY
///     public-key KEY
///     release --key KEY --feed FEED --version VERSION --url URL [--display-version TEXT]
///             [--title TEXT] [--blockmap-url URL] [--no-blockmap] [--rollout PERCENT]
///             [--replace] ARCHIVE
///     rollout --feed FEED --version VERSION PERCENT
///     verify --public-key BASE64 [--fetch] FEED
///
/// docs/update-framework.md says what each does. A refused step changes no file, says why in one
/// line on `err` and returns `refused`. The private key never reaches `out` or `err`.
int run(const std::vector<std::string>& arguments, const Console& console);

}  // namespace tamsel::publish
