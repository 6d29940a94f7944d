#include "updater/rollout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "common/ascii.h"
#include "common/json_members.h"
#include "updater/files.h"

namespace tamsel {

namespace {

using nlohmann::json;

/// The bucket in the file, or -1 when there is none to read.
int readBucket(const std::string& file) {
  auto text = readFile(file, 4096);
  if (!text) return -1;
  json document = json::parse(*text, nullptr, false);
  const json* bucket = tavori::member(document, "bucket");
  if (!bucket) return -1;
  auto value = tavori::wholeNumberBetween(*bucket, 0, rolloutBuckets - 1);
  return value ? static_cast<int>(*value) : -1;
}

/// A leftover temporary file's name: "rollout.json.XXXXXX", as an earlier framework wrote it
/// beside `name`, or ".rollout.json.XXXXXX.partial", as the fallback below and
/// replaceAtomically do (six letters or digits in both).
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  auto tag = [](std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), tavori::isAsciiLetterOrDigit);
  };
  if (entry.starts_with(name) && entry.size() == name.size() + 7 && entry[name.size()] == '.')
    return tag(entry.substr(name.size() + 1));
  constexpr std::string_view suffix = ".partial";
  if (entry.size() != 1 + name.size() + 7 + suffix.size() || entry[0] != '.' ||
      !entry.substr(1).starts_with(name) || entry[1 + name.size()] != '.' ||
      !entry.ends_with(suffix))
    return false;
  return tag(entry.substr(2 + name.size(), 6));
}

/// Writes `text` to a new file in `folder` that has no name, and gives it the name `file`
/// unless a file is already there (another instance wrote it meanwhile). A run killed halfway
/// leaves nothing behind, since the file only gets a name once it is complete. False when the
/// file system cannot make such a file (or /proc, through which it is named, is missing).
bool linkAnonymousFile(const std::string& folder, const std::string& file,
                       const std::string& text) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool named = false;
  if (writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            errno == EEXIST;
  }
  ::close(fd);
  return named;
}

/// Writes `bucket` to `file` unless a file is already there: the complete file is linked into
/// place, which fails rather than replace what another instance wrote meanwhile.
void writeBucketOnce(const std::string& file, int bucket) {
  auto slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = file.substr(0, slash);
  if (!makeFolders(folder)) return;
  std::string text = json{{"bucket", bucket}}.dump() + "\n";
  if (linkAnonymousFile(folder, file, text)) return;
  // Where files without a name cannot be made, the temporary one has the name
  // removeAbandonedRolloutFiles knows, so a killed run's is removed at a later start.
  std::string pattern = folder + "/." + file.substr(slash + 1) + ".XXXXXX.partial";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd = ::mkostemps(temporary.data(), 8, O_CLOEXEC);
  if (fd < 0) return;
  bool written = writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (written) (void)::link(temporary.data(), file.c_str());
  ::unlink(temporary.data());
}

}  // namespace

int rolloutBucket(const std::string& file, const std::function<int()>& draw) {
  if (int kept = readBucket(file); kept >= 0) return kept;
  int drawn = draw();
  // A file that holds no bucket (damaged, or written by hand) is replaced; a missing one is
  // created only if no other instance got there first.
  if (auto existing = readFile(file, 4096); existing) {
    std::string text = json{{"bucket", drawn}}.dump() + "\n";
    (void)replaceAtomically(file, 0600,
                            [&](int fd) { return writeAll(fd, text.data(), text.size()); });
    return drawn;
  }
  writeBucketOnce(file, drawn);
  int kept = readBucket(file);
  return kept >= 0 ? kept : drawn;
}

void removeAbandonedRolloutFiles(const std::string& file, std::chrono::seconds age) {
  auto slash = file.find_last_of('/');
  if (slash == std::string::npos) return;
  const std::string folder = file.substr(0, slash);
  const std::string name = file.substr(slash + 1);
  DIR* entries = ::opendir(folder.c_str());
  if (!entries) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(entries)) {
    if (!isTemporaryOf(entry->d_name, name)) continue;
    // A younger one may be another instance's write in progress; links and folders are not ours.
    struct stat info {};
    if (::fstatat(::dirfd(entries), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
      continue;
    const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    if (now - modified > age) ::unlinkat(::dirfd(entries), entry->d_name, 0);
  }
  ::closedir(entries);
}

int drawRolloutBucket() {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, rolloutBuckets - 1)(source);
}

bool isOffered(const Release& release, const std::function<int()>& bucket) {
  if (release.rolloutPercent >= rolloutBuckets) return true;
  if (release.rolloutPercent <= 0) return false;
  return bucket() < release.rolloutPercent;
}

}  // namespace tamsel
