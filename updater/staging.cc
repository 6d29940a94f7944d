#include "updater/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "updater/files.h"

namespace tamsel {

namespace {

constexpr const char* prefix = "update-";

/// An open folder locked with flock. A creator holds it shared from mkostemp until its file's
/// own lock is taken; the clean-up holds it exclusively, so it never sees a file that exists
/// but is not locked yet. Both hold it for moments only, so a lock that stays taken is another
/// process's doing, and the worker must not wait on that for good: the lock is tried
/// `attempts` times, 10 ms apart.
class FolderLock {
 public:
  FolderLock(const std::string& folder, int operation, int attempts) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    for (int attempt = 1; ::flock(fd_, operation | LOCK_NB) != 0; ++attempt) {
      if (errno == EWOULDBLOCK && attempt < attempts) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (errno != EINTR) {
        error_ = errno;
        return;
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  int error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

Expected<StagingFile> StagingFile::create(const std::string& folder) {
  if (auto made = makeFolders(folder); !made) {
    return frameworkError(ErrorCode::staging, "cannot create the staging folder",
                          made.error().code);
  }
  FolderLock lock(folder, LOCK_SH, 100);
  if (lock.error() != 0)
    return frameworkError(ErrorCode::staging, "cannot lock the staging folder", lock.error());
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return frameworkError(ErrorCode::staging, "cannot create the staging file", errno);
  StagingFile file(path.data(), fd);
  // Nobody else knows the new name yet, so this never waits.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return frameworkError(ErrorCode::staging, "cannot lock the staging file", errno);
  }
  return file;
}

StagingFile::StagingFile(StagingFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

StagingFile& StagingFile::operator=(StagingFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

StagingFile::~StagingFile() { remove(); }

void StagingFile::remove() {
  if (fd_ < 0) return;
  // Unlinked before the lock goes with the descriptor, so no clean-up can find it unlocked.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

FileStatus removeAbandonedStagingFiles(const std::string& folder) {
  // Another instance creating or cleaning up right now: its leftovers wait for the next start.
  FolderLock lock(folder, LOCK_EX, 1);
  if (lock.error() == ENOENT) return {};
  if (lock.error() != 0) return FileError{lock.error()};
  // A descriptor of its own: closedir closes what it was given, and the lock lives on `lock`.
  std::unique_ptr<DIR, FolderCloser> entries(::fdopendir(::dup(lock.fd())));
  if (!entries) return FileError{errno};
  while (const dirent* entry = ::readdir(entries.get())) {
    if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) != 0) continue;
    // Only regular files are opened, and never through a symbolic link; O_NONBLOCK keeps a FIFO
    // that was swapped in after the check from blocking the open.
    struct stat info {};
    if (::fstatat(lock.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    int fd = ::openat(lock.fd(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    // A lock that another process holds marks a download still in use.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == info.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(lock.fd(), entry->d_name, 0);
    }
    ::close(fd);
  }
  return {};
}

}  // namespace tamsel
