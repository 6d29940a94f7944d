// File-system steps shared by staging and installation.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tamsel {

/// Creates `folder` and any missing parent, each new one with mode 0700. Returns 0 or an errno.
int makeFolders(const std::string& folder);

/// Writes `target` so that a reader, or a crash at any point, sees either the old file or the
/// complete new one: `fill` writes a temporary file in the same folder, which is flushed to disk
/// and renamed over `target`, and the folder is flushed too. The new file gets `mode`. Returns
/// 0 or an errno; on failure `target` is untouched and the temporary file is gone. A folder
/// that cannot be written fails before `fill` runs.
int replaceAtomically(const std::string& target, mode_t mode, const std::function<int(int fd)>& fill);

/// Writes all of `length` bytes to `fd`. Returns 0 or an errno.
int writeAll(int fd, const char* data, std::size_t length);

}  // namespace tamsel
