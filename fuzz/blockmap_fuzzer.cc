// A block map: any bytes, as a server may send them for a release's map, read by the parser an
// installation uses before it trusts a single chunk. The archive size the feed claims comes
// from the map's own header (so most inputs get past that check), and once more off by one.
// Checks that a map the parser accepts is what the format promises: chunks that follow one
// another from offset 0 to the archive's end, none empty or longer than the maximum, and bytes
// that are the one spelling of that map (writing it again gives the same bytes); and that the
// same map is refused for an archive of any other size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "updater/blockmap.h"

namespace {

void check(bool kept, const char* promise) {
  if (kept) return;
  std::fprintf(stderr, "broken: %s\n", promise);
  std::abort();
}

std::uint64_t claimedSize(std::string_view bytes) {
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < 8 && 24 + i < bytes.size(); ++i)
    size |= std::uint64_t{static_cast<unsigned char>(bytes[24 + i])} << (8 * i);
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::uint64_t archiveSize = claimedSize(bytes);

  auto map = parseBlockMap(bytes, archiveSize);
  if (map) {
    std::uint64_t next = 0;
    for (const Chunk& chunk : map->chunks) {
      check(chunk.offset == next, "each chunk starts where the one before ended");
      check(chunk.length > 0 && chunk.length <= blockMapChunking.maximum,
            "no chunk is empty or longer than the maximum");
      check(chunk.sha256.size() == 32, "each chunk has a SHA-256");
      next += chunk.length;
    }
    check(next == archiveSize, "the chunks cover the whole archive");
    check(map->archiveSize == archiveSize, "the map is of the archive the feed describes");
    check(encodeBlockMap(*map) == bytes, "an accepted map has one spelling");
  }
  check(!parseBlockMap(bytes, archiveSize + 1), "a map is refused for an archive of another size");
  if (archiveSize > 0)
    check(!parseBlockMap(bytes, archiveSize - 1),
          "a map is refused for an archive of another size");
  return 0;
}
