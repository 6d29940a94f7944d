// The file-system steps of both deliverables: reads that say why they failed and open only
// regular files, writes that a crash never tears, folders, and an advisory lock.
//
// Files come from other people (sync, shared books) and from the user's own hands, so a read
// never blocks on a FIFO or a device and never takes more than its caller allows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"

namespace tavori {

/// Why a file step failed: the errno value of the step that failed.
struct FileError {
  int code = 0;

  /// Nothing is there (ENOENT). Every other failure means something is there that could not be
  /// used, which callers must not mistake for absence.
  bool missing() const;
};

/// The outcome of a file step that gives nothing back: done, or why not.
using FileStatus = Expected<void, FileError>;

inline constexpr std::size_t noSizeLimit = std::numeric_limits<std::size_t>::max();

/// Replaces `content` with the whole content of the regular file at `path`, reusing its
/// capacity. Anything but a regular file (a folder, FIFO, device or socket) fails with EISDIR
/// or EINVAL without being read, and is never waited for; a file longer than `sizeLimit`
/// fails with EFBIG after reading at most one byte past the limit. Links are followed.
FileStatus readFileInto(const std::string& path, std::string& content,
                        std::size_t sizeLimit = noSizeLimit);

/// The whole content of the regular file at `path` (see readFileInto).
Expected<std::string, FileError> readFile(const std::string& path,
                                          std::size_t sizeLimit = noSizeLimit);

/// Writes all of `length` bytes to `fd`.
FileStatus writeAll(int fd, const char* data, std::size_t length);

/// What listFolder lists: folders or regular files, links followed.
enum class EntryKind { folder, file };

/// The names in a folder of the kind asked for, in byte order of the names.
struct FolderListing {
  std::vector<std::string> names;
  /// False when the kind of an entry whose name was wanted could not be told (a link that leads
  /// nowhere, say): it is left out, and a caller for whom nothing may go missing unseen fails.
  bool complete = true;
};

/// The entries of `folder` whose names `wanted` accepts and that are of `kind`; fails when the
/// folder cannot be listed. Each caller decides what either failure means for it.
Expected<FolderListing, FileError> listFolder(const std::string& folder, EntryKind kind,
                                              const std::function<bool(std::string_view)>& wanted);

/// Flushes `folder`'s entries to disk, so that a rename or unlink in it survives a crash.
FileStatus syncFolder(const std::string& folder);

/// Creates `folder` and any missing parent, each new one with `mode` (less the umask).
/// Fails with ENOTDIR when something other than a folder is in the way.
FileStatus makeFolders(const std::string& folder, mode_t mode = 0700);

/// Writes `target` so that a reader, or a crash at any point, sees either the old file or the
/// complete new one: `fill` writes a hidden temporary file in the same folder, which is flushed
/// to disk and renamed over `target`, and the folder is flushed too. The new file gets `mode`;
/// without one it keeps the mode of the file it replaces, and a new file gets 0666 less the
/// umask, as other programs' files do. On failure, `fill`'s included, `target` is untouched and
/// the temporary file is gone. The folder must exist.
FileStatus replaceAtomically(const std::string& target, std::optional<mode_t> mode,
                             const std::function<FileStatus(int fd)>& fill);

/// replaceAtomically with `bytes` as the content.
FileStatus replaceFile(const std::string& target, std::string_view bytes,
                       std::optional<mode_t> mode = std::nullopt);

/// How old a temporary file must be before a later run takes it for the remains of a killed
/// one: far longer than any write takes, so a concurrent run's file is never taken.
inline constexpr std::chrono::minutes staleAfter{10};

/// Removes, from `folder`, what runs killed halfway through a write left there, once it is older
/// than `age`: the temporary files of replaceAtomically, and the folders (with all they hold)
/// whose names `isFolderInTheMaking` accepts, for a caller that builds a folder under a hidden
/// name before renaming it into place. Nothing else in the folder is touched; the folder is
/// listed once.
void removeStaleTemporaries(
    const std::string& folder, std::chrono::seconds age = staleAfter,
    const std::function<bool(std::string_view name)>& isFolderInTheMaking = {});

/// An exclusive advisory lock on a file, held until the object is destroyed, so that
/// concurrent processes serialise their read-modify-write cycles.
class FileLock {
 public:
  /// Waits for the lock on `path`, creating the file (not its folder) when it is missing.
  static Expected<FileLock, FileError> acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavori
