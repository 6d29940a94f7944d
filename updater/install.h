// Installation of a verified archive, and the framework's record of what it installed.
#pragma once

#include <string>
#include <string_view>

#include "updater/errors.h"
#include "updater/files.h"

namespace tamsel {

/// Atomically replaces `target` with a copy of `staged` (see replaceAtomically), keeping the
/// old target's permission bits (0644 for a new one). The copy's SHA-256 must equal `sha256`,
/// so the bytes installed are exactly the ones that were verified even if the staged file was
/// changed since. Fails with an `installation` error of the framework's domain with `target`
/// unchanged; a folder that cannot be written fails before anything is copied.
Expected<void> installArchive(const std::string& staged, const std::string& target,
                              std::string_view sha256);

/// Succeeds when this process could replace `target` as installArchive does: its folder exists
/// and this user (by the effective IDs) may create and rename files in it, and, when the folder
/// is sticky (as /tmp is), owns the folder or the target; and the target is missing, a regular
/// file or a symbolic link (which the installation replaces as a link, wherever it leads), not a
/// folder, device, FIFO or socket. Else a `targetNotWritable` error of
/// the framework's domain, told before anything is downloaded for a release that could never
/// be installed.
Expected<void> checkInstallable(const std::string& target);

/// The build version that the framework last installed at `target`, as kept in the record file
/// at `recordFile` (a JSON object from target path to version), or empty when none is known.
std::string recordedVersion(const std::string& recordFile, const std::string& target);

/// Notes in `recordFile` that `version` is now installed at `target`.
FileStatus recordVersion(const std::string& recordFile, const std::string& target,
                         const std::string& version);

}  // namespace tamsel
