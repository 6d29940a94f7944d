/*
 * Creates folders, writes whole buffers and replaces files in one step. The functions that touch
 * the disk return 0 or an errno value. replaceAtomically lets its caller fill a temporary file
 * beside the target, renames that over the target and then syncs the folder, which must already
 * exist.
 */
#include "updater/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tamsel {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

int makeFolders(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = parentOf(folder);
  // "/" and "." are their own parents, so this test ends the recursion.
  if (parent != folder) {
    if (int error = makeFolders(parent); error != 0) return error;
  }
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

int writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    // A write may take only part of the data, so the loop resumes after the bytes accepted.
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return 0;
}

int replaceAtomically(const std::string& target, mode_t mode, const std::function<int(int fd)>& fill) {
  std::string folder = parentOf(target);
  std::string name = target.substr(target.find_last_of('/') + 1);
  // The temporary file shares the target's folder because rename cannot cross file systems.
  std::string pattern = folder + "/." + name + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fill(fd);
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  // Synced before the rename, or a crash could leave the target's name on incomplete content.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closed even after a failure, while the first error is the one kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.data(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.data());
    return error;
  }
  // The rename is durable only once the folder's entry is on disk; the new file is in place
  // either way, so a failure here is not reported.
  syncFolder(folder);
  return 0;
}

}  // namespace tamsel
