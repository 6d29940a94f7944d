// Block maps: an archive cut into content-defined chunks, each with its length and SHA-256, so
// that an installation can fetch only the chunks it does not already hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/errors.h"

namespace tamsel {

/// The chunking every block map of format 1 uses. Fixed, since the installed file must be cut
/// exactly as the publisher cut the new archive for their chunks to meet.
struct ChunkingParameters {
  std::uint32_t minimum = 8 * 1024;
  std::uint32_t average = 32 * 1024;  ///< a power of two
  std::uint32_t maximum = 128 * 1024;
};
inline constexpr ChunkingParameters blockMapChunking{};

/// Where the chunk that starts at `data` ends: a gear hash rolls over the bytes from the
/// minimum length on, and the chunk ends after the first byte at which its top bits are all
/// zero (more of them are required before the average length than after it, which keeps
/// lengths close to the average), or at the maximum length, or at the end of `data`.
/// docs/update-framework.md gives the table and the masks.
std::size_t chunkLength(std::string_view data, const ChunkingParameters& parameters = {});

/// Calls `chunk(offset, length)` for each chunk of `data`, in order.
void forEachChunk(std::string_view data,
                  const std::function<void(std::size_t offset, std::size_t length)>& chunk,
                  const ChunkingParameters& parameters = {});

struct Chunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::string sha256;  ///< 32 raw bytes
  bool operator==(const Chunk&) const = default;
};

struct BlockMap {
  std::uint64_t archiveSize = 0;
  std::vector<Chunk> chunks;  ///< in order, each starting where the one before ended
};

/// Cuts `archive` into chunks and hashes each one; `progress`, when given, is told after each
/// chunk how many bytes of the archive are done.
BlockMap makeBlockMap(std::string_view archive,
                      const std::function<void(std::uint64_t done)>& progress = {});

/// The block map file (format 1; docs/update-framework.md): a 40-byte header, then 44 bytes per
/// chunk, all numbers little-endian.
std::string encodeBlockMap(const BlockMap& map);

/// Reads a block map file that must describe an archive of `archiveSize` bytes. Anything else
/// than a well-formed format 1 map of that size (other chunking, chunks that do not follow one
/// another from offset 0 to the end, a length above the maximum, bytes left over) is an
/// `invalidFeed` error.
Expected<BlockMap> parseBlockMap(std::string_view bytes, std::uint64_t archiveSize);

/// The most bytes the block map of an archive of `archiveSize` bytes may take: every chunk but
/// the last is at least the minimum length, and no map is read past 16 MiB (a larger one is not
/// used).
std::uint64_t blockMapSizeLimit(std::uint64_t archiveSize);

}  // namespace tamsel
