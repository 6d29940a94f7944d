// Files in the staging folder, and the clean-up of those a crashed or killed run left behind.
#pragma once

#include <string>

#include "updater/errors.h"
#include "updater/files.h"

namespace tamsel {

/// A download in the staging folder, named `update-XXXXXX`, that this process owns: it holds an
/// exclusive flock on the file from its creation until the file is removed, which is how
/// removeAbandonedStagingFiles in another instance tells it from a leftover. Destroying it
/// removes the file.
class StagingFile {
 public:
  /// Creates an empty file in `folder` (made with mode 0700 when missing). Errors are `staging`
  /// errors of the framework's domain.
  static Expected<StagingFile> create(const std::string& folder);

  StagingFile(StagingFile&& other) noexcept;
  StagingFile& operator=(StagingFile&& other) noexcept;
  ~StagingFile();

  const std::string& path() const { return path_; }
  /// Open for writing while the file exists.
  int fd() const { return fd_; }

 private:
  StagingFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void remove();

  std::string path_;
  int fd_ = -1;
};

/// Removes from `folder` (not from folders below it) every regular file named `update-*` that
/// no live process holds as a StagingFile. Anything else there is left alone. Fails with the
/// errno that kept the folder from being read (EWOULDBLOCK, with nothing removed, while another
/// instance is creating or cleaning up there); a missing folder has nothing to clean.
FileStatus removeAbandonedStagingFiles(const std::string& folder);

}  // namespace tamsel
