// Whole-file reads and crash-safe writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavori::linux_platform {

/// The whole content of `path`, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Replaces `path` with `bytes` so that a reader (or a crash) sees either the old content or the
/// new, never a torn file: a temporary file in the same folder is written, flushed to disk and
/// renamed over the target. Creates missing parent folders. False when any step fails, in which
/// case the target is unchanged and no temporary file is left behind.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

/// Holds an exclusive advisory lock on `path` (created if missing) for its lifetime, so that
/// concurrent runs serialise their read-modify-write cycles. `locked()` is false when the lock
/// could not be taken.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tavori::linux_platform
