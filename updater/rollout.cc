#include "updater/rollout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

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

/// Writes `bucket` to `file` unless a file is already there: it is written under another name
/// first and then linked into place, which fails rather than replace what another instance
/// wrote meanwhile.
void writeBucketOnce(const std::string& file, int bucket) {
  auto slash = file.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  if (!makeFolders(file.substr(0, slash))) return;
  std::string pattern = file + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  std::string text = json{{"bucket", bucket}}.dump() + "\n";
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
