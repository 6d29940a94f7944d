#include "updater/install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "updater/files.h"
#include "updater/version.h"

namespace tamsel {

namespace {

using nlohmann::json;

json readRecord(const std::string& recordFile) {
  auto text = readFile(recordFile);
  if (!text) return json::object();
  json parsed = json::parse(*text, nullptr, false);
  // Only the flat entries this file is made of are kept, so nothing else it may hold is
  // carried into the next write.
  json record = json::object();
  if (parsed.is_object()) {
    for (auto& [target, version] : parsed.items()) {
      if (version.is_string()) record[target] = version;
    }
  }
  return record;
}

/// Copies `from` to `to` while hashing what was written.
FileStatus copyHashing(int from, int to, EVP_MD_CTX* hash) {
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (;;) {
    ssize_t length = ::read(from, buffer.get(), 1 << 16);
    if (length < 0) {
      if (errno == EINTR) continue;
      return FileError{errno};
    }
    if (length == 0) return {};
    EVP_DigestUpdate(hash, buffer.get(), static_cast<std::size_t>(length));
    if (auto written = writeAll(to, buffer.get(), static_cast<std::size_t>(length)); !written)
      return written;
  }
}

}  // namespace

Expected<void> installArchive(const std::string& staged, const std::string& target,
                              std::string_view sha256) {
  int source = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0)
    return frameworkError(ErrorCode::installation, "cannot read the staged archive", errno);

  mode_t mode = 0644;
  if (struct stat info{}; ::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

  bool digestMatches = false;
  auto replaced = replaceAtomically(target, mode, [&](int destination) -> FileStatus {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
      return FileError{ENOMEM};
    if (auto copied = copyHashing(source, destination, hash.get()); !copied) return copied;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(hash.get(), digest, &length);
    digestMatches = std::string_view(reinterpret_cast<const char*>(digest), length) == sha256;
    // Any error ends the replacement; this one only stands for the mismatch.
    if (!digestMatches) return FileError{EBADMSG};
    return {};
  });
  ::close(source);
  if (!replaced && replaced.error().code == EBADMSG && !digestMatches) {
    return frameworkError(ErrorCode::digestMismatch,
                          "the staged archive changed after it was verified");
  }
  if (!replaced) {
    return frameworkError(ErrorCode::installation, "cannot replace the installation target",
                          replaced.error().code);
  }
  return {};
}

Expected<void> checkInstallable(const std::string& target) {
  auto slash = target.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  auto refuse = [](const std::string& why, int errnoValue) {
    return frameworkError(ErrorCode::targetNotWritable, why, errnoValue);
  };
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0)
    return refuse("cannot reach the installation target's folder", errno);
  if (!S_ISDIR(folderInfo.st_mode))
    return refuse("the installation target's folder is not a folder", ENOTDIR);
  // The effective IDs are the ones the installation will write with; a read-only file system
  // answers EROFS here too.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return refuse("this user cannot write the installation target's folder", errno);
  // Only a regular file can be renamed over as the installation does: a folder fails the
  // rename after the whole download, and a device, FIFO or socket is nothing an archive replaces.
  // A symbolic link passes: the installation replaces the link itself, wherever it leads.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISLNK(existing.st_mode))
    return refuse("the installation target is not a regular file",
                  S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
  if (folderInfo.st_mode & S_ISVTX) {
    // In a sticky folder only the owner of a file (or of the folder) may rename over it.
    const uid_t user = ::geteuid();
    struct stat targetInfo {};
    if (user != 0 && folderInfo.st_uid != user && ::lstat(target.c_str(), &targetInfo) == 0 &&
        targetInfo.st_uid != user)
      return refuse("another user owns the installation target in a sticky folder", EPERM);
  }
  return {};
}

std::string recordedVersion(const std::string& recordFile, const std::string& target) {
  json record = readRecord(recordFile);
  auto it = record.find(target);
  if (it == record.end() || !it->is_string() || !isValidVersion(it->get_ref<const std::string&>()))
    return {};
  return it->get<std::string>();
}

FileStatus recordVersion(const std::string& recordFile, const std::string& target,
                         const std::string& version) {
  json record = readRecord(recordFile);
  record[target] = version;
  std::string text = record.dump(2) + "\n";
  auto slash = recordFile.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = makeFolders(recordFile.substr(0, slash)); !made) return made;
  }
  return replaceAtomically(recordFile, 0600,
                           [&](int fd) { return writeAll(fd, text.data(), text.size()); });
}

}  // namespace tamsel
