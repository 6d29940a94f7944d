#include "updater/delta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "updater/files.h"
#include "updater/verify.h"

namespace tamsel {

namespace {

/// Reads of the installed file: large enough that chunking, not reading, sets the pace.
constexpr std::size_t readSize = 4 << 20;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct LocalChunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

using Index = std::unordered_map<std::string, LocalChunk>;

Error cancelled() { return urlFailure(urlError::cancelled, "the update was stopped"); }
Error timedOut() { return urlFailure(urlError::timedOut, "the time limit passed"); }
Error useless(const std::string& why) { return frameworkError(ErrorCode::digestMismatch, why); }

/// Cuts the installed file into chunks as the publisher cut the release, and notes where each
/// chunk the map wants lies. The file is read, never mapped: another program may truncate it
/// meanwhile, which a mapping would answer with SIGBUS.
Expected<Index> indexInstalled(int fd, const std::unordered_set<std::string>& wanted,
                               const DeltaLimits& limits) {
  Index index;
  const std::size_t maximum = blockMapChunking.maximum;
  std::string buffer(readSize + maximum, '\0');
  std::size_t filled = 0;
  std::uint64_t base = 0;  // the file offset of buffer[0]
  bool end = false;
  while (!end || filled > 0) {
    if (limits.stopped && limits.stopped()) return cancelled();
    if (std::chrono::steady_clock::now() >= limits.deadline) return timedOut();
    while (!end && filled < buffer.size()) {
      ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0)
        return useless(std::string("cannot read the installed file: ") + std::strerror(errno));
      if (count == 0) end = true;
      filled += static_cast<std::size_t>(count);
    }
    // A chunk is cut only once its longest possible extent is in the buffer (or the file ends),
    // so the cuts are the ones the whole file would get.
    std::size_t at = 0;
    while (at < filled && (end || filled - at >= maximum)) {
      std::string_view rest(buffer.data() + at, filled - at);
      std::size_t length = chunkLength(rest, blockMapChunking);
      std::string digest = sha256(rest.substr(0, length));
      if (wanted.contains(digest))
        index.try_emplace(std::move(digest),
                          LocalChunk{base + at, static_cast<std::uint32_t>(length)});
      at += length;
    }
    std::memmove(buffer.data(), buffer.data() + at, filled - at);
    filled -= at;
    base += at;
  }
  return index;
}

}  // namespace

Expected<DeltaCost> assembleFromDelta(Transport& transport, const Release& release,
                                      const BlockMap& map, const std::string& installed, int fd,
                                      const DeltaLimits& limits) {
  // O_NONBLOCK: whatever sits at the target's path, opening it must not wait.
  Descriptor local{::open(installed.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat info {};
  if (local.fd < 0 || ::fstat(local.fd, &info) != 0 || !S_ISREG(info.st_mode))
    return useless("the installed file cannot be read");

  std::unordered_set<std::string> wanted;
  for (const Chunk& chunk : map.chunks) wanted.insert(chunk.sha256);
  auto index = indexInstalled(local.fd, wanted, limits);
  if (!index) return index.error();
  // One request for the whole archive is cheaper than one per run of chunks.
  if (index->empty()) return useless("the installed file shares no chunk with the release");

  DeltaCost cost;
  std::string piece;
  const auto& chunks = map.chunks;
  for (std::size_t next = 0; next < chunks.size();) {
    if (limits.stopped && limits.stopped()) return cancelled();
    if (auto found = index->find(chunks[next].sha256); found != index->end()) {
      // Read again and checked again: the installed file may have changed since it was indexed.
      const LocalChunk& source = found->second;
      piece.resize(source.length);
      ssize_t count =
          ::pread(local.fd, piece.data(), source.length, static_cast<off_t>(source.offset));
      if (count != static_cast<ssize_t>(source.length) || sha256(piece) != chunks[next].sha256)
        return useless("the installed file changed while the update was assembled");
      if (auto written = writeAll(fd, piece.data(), piece.size()); !written)
        return frameworkError(ErrorCode::download, "cannot write the staging file",
                              written.error().code);
      cost.bytesReused += piece.size();
      ++next;
      continue;
    }

    // Consecutive missing chunks are one request.
    std::size_t last = next;
    std::uint64_t length = 0;
    while (last < chunks.size() && !index->contains(chunks[last].sha256))
      length += chunks[last++].length;
    const auto now = std::chrono::steady_clock::now();
    if (now >= limits.deadline) return timedOut();
    TransferLimits rangeLimits{
        length, std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - now)};

    std::string pending;
    std::size_t current = next;
    bool mismatch = false;
    FileStatus written;
    auto fetched = transport.transferRange(
        release.url, chunks[next].offset, length, release.size, rangeLimits,
        [&](std::string_view bytes) {
          pending.append(bytes);
          std::size_t used = 0;
          while (current < last && pending.size() - used >= chunks[current].length) {
            std::string_view chunk(pending.data() + used, chunks[current].length);
            if (sha256(chunk) != chunks[current].sha256) {
              mismatch = true;
              return false;
            }
            written = writeAll(fd, chunk.data(), chunk.size());
            if (!written) return false;
            used += chunk.size();
            ++current;
          }
          pending.erase(0, used);
          return true;
        });
    ++cost.requests;
    if (!written)
      return frameworkError(ErrorCode::download, "cannot write the staging file",
                            written.error().code);
    if (mismatch) return useless("a chunk from the server does not match the block map");
    if (!fetched) return fetched.error();
    if (current != last) return useless("the server sent less than the chunks asked for");
    cost.bytesFetched += length;
    next = last;
  }
  return cost;
}

bool isWorthAFullDownload(const Error& failure) {
  if (failure.domain == urlErrorDomain && failure.code == urlError::cancelled) return false;
  if (failure.domain == errorDomain &&
      failure.code == static_cast<std::int64_t>(ErrorCode::download))
    return false;
  return true;
}

}  // namespace tamsel
