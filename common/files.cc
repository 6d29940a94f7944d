#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/ascii.h"

namespace tavori {

namespace {

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// Temporary files are ".<target name>.<six letters or digits>.partial": hidden from the globs
/// of other programs, and recognisable as ours when a killed run leaves one behind.
constexpr std::string_view temporarySuffix = ".partial";
constexpr std::size_t temporaryTagLength = 6;

bool isTemporaryName(std::string_view name) {
  constexpr std::size_t tail = 1 + temporaryTagLength + temporarySuffix.size();
  if (name.size() < 2 + tail || name[0] != '.' || !name.ends_with(temporarySuffix)) return false;
  std::string_view tag = name.substr(name.size() - tail);
  return tag[0] == '.' &&
         std::all_of(tag.begin() + 1, tag.begin() + 1 + temporaryTagLength, isAsciiLetterOrDigit);
}

/// Creates a new temporary file beside `target` for writing. The mode passed to open() is
/// narrowed by the umask, as for any new file. Returns the descriptor, or -1 with errno set.
int createTemporary(const std::string& target, mode_t mode, std::string& temporary) {
  static constexpr char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string base = parentOf(target) + "/." + target.substr(target.find_last_of('/') + 1) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[temporaryTagLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      if (errno == EINTR) continue;
      return -1;
    }
    temporary = base;
    for (unsigned char byte : bytes) temporary += alphabet[byte % (sizeof alphabet - 1)];
    temporary += temporarySuffix;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

/// True when `modified` (a file's modification time) lies more than `age` in the past.
bool isStale(const struct timespec& modified, std::chrono::seconds age) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  return now.tv_sec - modified.tv_sec > age.count();
}

}  // namespace

bool FileError::missing() const { return code == ENOENT; }

FileStatus readFileInto(const std::string& path, std::string& content, std::size_t sizeLimit) {
  content.clear();
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one forever. It does
  // not change how a regular file reads.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileError{errno};
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return FileError{error};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return FileError{S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
  }
  // Room for one byte more than the file holds, so the first read usually sees the end too; one
  // byte past the limit is all it takes to know the file is too long.
  std::size_t ceiling = sizeLimit == noSizeLimit ? noSizeLimit : sizeLimit + 1;
  std::size_t length = 0;
  // The size is only a hint (the file may change under us); a huge one is not trusted up front.
  constexpr std::size_t firstRead = std::size_t{1} << 24;
  content.resize(
      std::min({static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)), sizeLimit, firstRead}) +
      1);
  while (length < ceiling) {
    if (length == content.size())
      content.resize(std::min(std::max<std::size_t>(2 * length, 65536), ceiling));
    ssize_t count = ::read(fd, content.data() + length, content.size() - length);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int error = errno;
      ::close(fd);
      content.clear();
      return FileError{error};
    }
    if (count == 0) break;
    length += static_cast<std::size_t>(count);
  }
  ::close(fd);
  if (length > sizeLimit) {
    content.clear();
    return FileError{EFBIG};
  }
  content.resize(length);
  return {};
}

Expected<std::string, FileError> readFile(const std::string& path, std::size_t sizeLimit) {
  std::string content;
  if (auto read = readFileInto(path, content, sizeLimit); !read) return read.error();
  return content;
}

FileStatus writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return FileError{errno};
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

Expected<FolderListing, FileError> listFolder(const std::string& folder, EntryKind kind,
                                              const std::function<bool(std::string_view)>& wanted) {
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return FileError{errno};
  FolderListing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    unsigned char type = entry->d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      // The kind of what a link leads to, or of an entry the file system did not type.
      struct stat info;
      if (::stat((folder + "/" + std::string(name)).c_str(), &info) != 0) {
        listing.complete = false;
        continue;
      }
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == (kind == EntryKind::folder ? DT_DIR : DT_REG)) listing.names.emplace_back(name);
  }
  int error = errno;
  ::closedir(directory);
  if (error != 0) return FileError{error};
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

FileStatus syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileError{errno};
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0) return FileError{error};
  return {};
}

FileStatus makeFolders(const std::string& folder, mode_t mode) {
  if (folder.empty()) return FileError{ENOENT};
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return FileError{ENOTDIR};
    return {};
  }
  if (errno != ENOENT) return FileError{errno};
  std::string parent = parentOf(folder);
  if (parent != folder) {
    if (auto made = makeFolders(parent, mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) return FileError{errno};
  return {};
}

FileStatus replaceAtomically(const std::string& target, std::optional<mode_t> mode,
                             const std::function<FileStatus(int fd)>& fill) {
  if (!mode) {
    // An update keeps the permissions the user (or another program) gave the file.
    struct stat info;
    if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  }
  std::string temporary;
  int fd = createTemporary(target, mode.value_or(0666), temporary);
  if (fd < 0) return FileError{errno};
  FileStatus result = fill(fd);
  if (result && mode && ::fchmod(fd, *mode) != 0) result = FileError{errno};
  if (result && ::fsync(fd) != 0) result = FileError{errno};
  if (::close(fd) != 0 && result) result = FileError{errno};
  if (result && ::rename(temporary.c_str(), target.c_str()) != 0) result = FileError{errno};
  if (!result) {
    ::unlink(temporary.c_str());
    return result;
  }
  // The rename is durable only once the folder's entry is on disk; the new file is in place
  // either way, so a failure here is not reported.
  (void)syncFolder(parentOf(target));
  return {};
}

FileStatus replaceFile(const std::string& target, std::string_view bytes,
                       std::optional<mode_t> mode) {
  return replaceAtomically(target, mode,
                           [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); });
}

void removeStaleTemporaries(const std::string& folder, std::chrono::seconds age,
                            const std::function<bool(std::string_view name)>& isFolderInTheMaking) {
  DIR* directory = ::opendir(folder.c_str());
  if (!directory) return;
  std::vector<std::string> staleFolders;
  while (const dirent* entry = ::readdir(directory)) {
    const bool file = isTemporaryName(entry->d_name);
    if (!file && !(isFolderInTheMaking && isFolderInTheMaking(entry->d_name))) continue;
    struct stat info;
    if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isStale(info.st_mtim, age))
      continue;
    if (file && S_ISREG(info.st_mode)) ::unlinkat(::dirfd(directory), entry->d_name, 0);
    if (!file && S_ISDIR(info.st_mode)) staleFolders.emplace_back(entry->d_name);
  }
  ::closedir(directory);
  std::error_code ignored;
  for (const std::string& name : staleFolders)
    std::filesystem::remove_all(std::filesystem::path(folder) / name, ignored);
}

Expected<FileLock, FileError> FileLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FileError{errno};
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    return FileError{error};
  }
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace tavori
