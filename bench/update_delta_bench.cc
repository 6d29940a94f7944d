// A release of a 100 MB archive with 2% of it changed, fetched from a server on 127.0.0.1 that
// sends at most 10 MB/s: what the delta fetches (its block map included) and how long it takes,
// against a full download of the same archive from the same server; and how fast the installed
// file is chunked and hashed, against the floor of 200 MB/s.
//
//   update_delta_bench [archive MB, default 100]
//
// Every transfer has a time limit, so the run ends in bounded time (about 15 s at 100 MB) even
// when the server misbehaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "updater/blockmap.h"
#include "updater/curl_transport.h"
#include "updater/delta.h"
#include "updater/files.h"
#include "updater/verify.h"

using namespace tamsel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double rate = 10e6;  // bytes per second, the server's ceiling

// The same seed gives the same bytes on every run, so runs are comparable. Only whole 8-byte words
// are filled; the lengths used here are multiples of 1000 and so of 8, which leaves no zero tail.
std::string noise(std::size_t length, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(length, '\0');
  for (std::size_t at = 0; at + 8 <= length; at += 8) {
    std::uint64_t word = random();
    std::memcpy(bytes.data() + at, &word, 8);
  }
  return bytes;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// An HTTP/1.1 server on 127.0.0.1 for two paths, honouring one Range per request and keeping
/// connections alive, that paces what it sends to `rate` per connection. Counts the body bytes
/// it sent.
class ThrottledServer {
 public:
  ThrottledServer(std::string archive, std::string blockmap)
      : archive_(std::move(archive)), blockmap_(std::move(blockmap)) {
    // The address keeps port 0, so the kernel picks a free port at bind and getsockname reads it
    // back for url().
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~ThrottledServer() {
    // readable() sees the flag within one 100 ms poll, which ends serve(). The join comes before
    // the close so that the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::uint64_t sent() const { return sent_; }
  void resetCount() { sent_ = 0; }

 private:
  bool readable(int fd) {
    // A hang-up also makes poll return above 0; the recv that follows then returns 0 and answer()
    // ends the connection.
    pollfd poller{fd, POLLIN, 0};
    while (!stop_)
      if (::poll(&poller, 1, 100) > 0) return true;
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Connections are served one after another: a second client waits in the listen backlog
      // until the first one closes or fails.
      while (answer(connection)) {
      }
      ::close(connection);
    }
  }

  /// Answers one request; false when the connection is done.
  bool answer(int connection) {
    std::string request;
    char buffer[4096];
    // The header may arrive in several pieces, so it is gathered up to the blank line. The buffer
    // lives for one call only, so a client has to wait for the reply before it sends its next
    // request.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!readable(connection)) return false;
      ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(count));
    }
    // The space after each path is part of the match, so "/archive" does not also catch longer
    // paths that start with it.
    const std::string* body = request.starts_with("GET /archive.blockmap ") ? &blockmap_
                              : request.starts_with("GET /archive ")        ? &archive_
                                                                            : nullptr;
    if (!body) return send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", connection);
    // Both ends are inclusive, as in the Range header: bytes=100-199 gives first 100, last 199 and
    // a part of 100 bytes. Without a Range the part is the whole body.
    std::size_t first = 0, last = body->size() - 1;
    std::string status = "200 OK", extra;
    std::smatch range;
    static const std::regex rangeHeader("\r\nRange: bytes=(\\d+)-(\\d+)\r\n", std::regex::icase);
    if (std::regex_search(request, range, rangeHeader)) {
      first = std::stoull(range[1]);
      // A range that runs past the end is cut to the last byte, and Content-Range reports the cut
      // value.
      last = std::min<std::size_t>(std::stoull(range[2]), body->size() - 1);
      status = "206 Partial Content";
      extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(body->size()) + "\r\n";
    }
    std::string_view part(body->data() + first, last - first + 1);
    if (!send("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(part.size()) + "\r\n" +
                  extra + "\r\n",
              connection))
      return false;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < part.size(); at += 64 * 1024) {
      std::string_view slice = part.substr(at, 64 * 1024);
      if (!send(slice, connection)) return false;
      sent_ += slice.size();
      // The due time is counted from the start of the body, not from the previous slice, so small
      // delays do not add up: the first 65,536 bytes are due at 6.6 ms, the second slice at 13.1
      // ms. After a late slice the sleep returns at once and the next one catches up.
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>((at + slice.size()) / rate));
      std::this_thread::sleep_until(due);
    }
    return true;
  }

  bool send(std::string_view bytes, int connection) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that
      // has gone into an error return instead of a SIGPIPE that would end the benchmark.
      ssize_t count = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (count <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
  }

  const std::string archive_, blockmap_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Atomic because the server thread adds to it while main reads and resets it.
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  // Decimal megabytes, the same unit as the rate, so 100 MB takes about 10 s to send in full.
  const std::size_t size = megabytes * 1'000'000;

  // The new release: the installed one with 2% changed in 20 places, half of them overwritten
  // and half inserted (which shifts everything after them).
  const std::string installed = noise(size, 1);
  std::string release;
  // Twenty edits of a thousandth each make the 2%: at 100 MB, 100,000 bytes per place and 2 MB in
  // all.
  const std::size_t edit = size / 1000;
  for (int place = 0; place < 20; ++place) {
    const std::size_t from = size / 20 * place, to = size / 20 * (place + 1);
    // Seeds 100 to 119 differ from the installed file's seed 1, so the new bytes are not a copy of
    // bytes already there.
    std::string fresh = noise(edit, 100 + place);
    // Even places replace the first bytes of their section and keep its length. Odd places keep
    // the whole section and put the new bytes in its middle, so ten insertions grow a 100 MB
    // archive to 101 MB.
    if (place % 2 == 0) {
      release += fresh;
      release.append(installed, from + edit, to - from - edit);
    } else {
      release.append(installed, from, to - from);
      release.insert(release.size() - (to - from) / 2, fresh);
    }
  }

  auto chunkStart = Clock::now();
  BlockMap map = makeBlockMap(installed);
  const double chunkSeconds = seconds(Clock::now() - chunkStart);
  std::printf("chunking and hashing %zu MB: %.3f s, %.0f MB/s (floor 200 MB/s), %zu chunks\n",
              megabytes, chunkSeconds, size / 1e6 / chunkSeconds, map.chunks.size());

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("update_delta_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string installedPath = folder / "installed";
  if (!tavori::replaceFile(installedPath, installed)) return 1;

  BlockMap releaseMap = makeBlockMap(release);
  const std::string blockmapFile = encodeBlockMap(releaseMap);
  std::set<std::string> shared;
  for (const Chunk& chunk : map.chunks) shared.insert(chunk.sha256);
  // Sums the release's chunks whose hash the installed file lacks. A chunk counts in full even if
  // only some of its bytes are new, so this can exceed the bytes edited.
  std::uint64_t changed = 0;
  for (const Chunk& chunk : releaseMap.chunks)
    if (!shared.contains(chunk.sha256)) changed += chunk.length;
  Release listed;
  listed.version = "2";
  listed.size = release.size();
  listed.sha256 = sha256(release);
  ThrottledServer server(release, blockmapFile);
  listed.url = server.url("/archive");
  CurlTransport transport;
  const TransferLimits bounded{1ull << 40, std::chrono::seconds(120)};

  // The delta: the block map, then the missing chunks.
  const auto deltaStart = Clock::now();
  std::string fetchedMap;
  auto mapFetched = transport.transfer(server.url("/archive.blockmap"), bounded, [&](auto bytes) {
    fetchedMap.append(bytes);
    return true;
  });
  // A failed transfer is passed on as the error of the parse result, so the one check below covers
  // both a failed fetch and a block map that does not parse.
  auto parsed = mapFetched ? parseBlockMap(fetchedMap, release.size())
                           : Expected<BlockMap>(mapFetched.error());
  if (!parsed) {
    std::fprintf(stderr, "block map: %s\n", parsed.error().description.c_str());
    return 1;
  }
  const int staged = ::open((folder / "staged").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto cost = assembleFromDelta(transport, listed, *parsed, installedPath, staged,
                                DeltaLimits{Clock::now() + std::chrono::seconds(120), {}});
  ::close(staged);
  // The time covers fetching and parsing the block map and assembling the archive, but not the
  // check of the result below.
  const double deltaSeconds = seconds(Clock::now() - deltaStart);
  // Read before resetCount() clears it; it includes the block map's bytes.
  const std::uint64_t deltaBytes = server.sent();
  if (!cost) {
    std::fprintf(stderr, "delta: %s\n", cost.error().description.c_str());
    return 1;
  }
  // The staged file is read back from disk and hashed, so no figures for the delta are printed
  // unless it rebuilt the release exactly.
  auto verified = tavori::readFile(folder / "staged");
  if (!verified || sha256(*verified) != listed.sha256) {
    std::fprintf(stderr, "the assembled archive is not the release\n");
    return 1;
  }

  // The full download, from the same server.
  server.resetCount();
  const auto fullStart = Clock::now();
  // The bytes are counted and dropped, so the full download's time includes no writing to disk,
  // while the delta's includes assembling its file.
  std::uint64_t received = 0;
  auto full = transport.transfer(listed.url, bounded, [&](auto bytes) {
    received += bytes.size();
    return true;
  });
  const double fullSeconds = seconds(Clock::now() - fullStart);
  if (!full || received != release.size()) {
    std::fprintf(stderr, "full download failed\n");
    return 1;
  }
  std::filesystem::remove_all(folder);

  std::printf("archive %zu bytes, block map %zu bytes (%zu chunks), changed chunks %llu bytes\n",
              release.size(), blockmapFile.size(), releaseMap.chunks.size(),
              static_cast<unsigned long long>(changed));
  std::printf("delta: %llu bytes fetched (%llu of the archive in %llu requests), %.2f s\n",
              static_cast<unsigned long long>(deltaBytes),
              static_cast<unsigned long long>(cost->bytesFetched),
              static_cast<unsigned long long>(cost->requests), deltaSeconds);
  std::printf("full:  %llu bytes fetched, %.2f s\n", static_cast<unsigned long long>(server.sent()),
              fullSeconds);
  // sent() now holds the full download alone, since the count was reset before it. A ratio below 1
  // means the delta was cheaper.
  std::printf("delta / full: %.3f of the bytes, %.3f of the time\n",
              static_cast<double>(deltaBytes) / static_cast<double>(server.sent()),
              deltaSeconds / fullSeconds);
  return 0;
}
