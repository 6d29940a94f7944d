#include "updater/blockmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "updater/verify.h"

namespace tamsel {

namespace {

constexpr char magic[8] = {'T', 'A', 'M', 'S', 'E', 'L', 'B', 'M'};
constexpr std::uint32_t formatVersion = 1;
constexpr std::size_t headerSize = 40;
constexpr std::size_t entrySize = 8 + 4 + sha256Length;

/// The gear table: the first 256 outputs of splitmix64 seeded with 0. Any well-mixed table
/// would do; this one is fixed because publisher and installation must roll the same hash.
constexpr std::array<std::uint64_t, 256> gear = [] {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0;
  for (auto& entry : table) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    entry = z ^ (z >> 31);
  }
  return table;
}();

/// A mask of the top `bits` bits. The hash shifts left by one per byte, so its top bits are the
/// ones that depend on the most bytes (the last 64).
constexpr std::uint64_t topBits(int bits) { return ~std::uint64_t{0} << (64 - bits); }

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t getLittleEndian(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

Error invalid(const std::string& why) {
  return frameworkError(ErrorCode::invalidFeed, "the block map " + why);
}

}  // namespace

std::size_t chunkLength(std::string_view data, const ChunkingParameters& parameters) {
  const std::size_t size = data.size();
  if (size <= parameters.minimum) return size;
  const std::size_t end = std::min<std::size_t>(size, parameters.maximum);
  const std::size_t normal = std::min<std::size_t>(end, parameters.average);
  const int bits = std::countr_zero(parameters.average);
  // Normalised chunking: harder to cut before the average length, easier after it.
  const std::uint64_t strict = topBits(bits + 2);
  const std::uint64_t loose = topBits(bits - 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::uint64_t hash = 0;
  std::size_t at = parameters.minimum;
  for (; at < normal; ++at) {
    hash = (hash << 1) + gear[bytes[at]];
    if ((hash & strict) == 0) return at + 1;
  }
  for (; at < end; ++at) {
    hash = (hash << 1) + gear[bytes[at]];
    if ((hash & loose) == 0) return at + 1;
  }
  return end;
}

void forEachChunk(std::string_view data,
                  const std::function<void(std::size_t offset, std::size_t length)>& chunk,
                  const ChunkingParameters& parameters) {
  for (std::size_t offset = 0; offset < data.size();) {
    std::size_t length = chunkLength(data.substr(offset), parameters);
    chunk(offset, length);
    offset += length;
  }
}

BlockMap makeBlockMap(std::string_view archive,
                      const std::function<void(std::uint64_t done)>& progress) {
  BlockMap map;
  map.archiveSize = archive.size();
  forEachChunk(
      archive,
      [&](std::size_t offset, std::size_t length) {
        map.chunks.push_back(Chunk{offset, static_cast<std::uint32_t>(length),
                                   sha256(archive.substr(offset, length))});
        if (progress) progress(offset + length);
      },
      blockMapChunking);
  return map;
}

std::string encodeBlockMap(const BlockMap& map) {
  std::string out(magic, sizeof magic);
  putLittleEndian(out, formatVersion, 4);
  putLittleEndian(out, blockMapChunking.minimum, 4);
  putLittleEndian(out, blockMapChunking.average, 4);
  putLittleEndian(out, blockMapChunking.maximum, 4);
  putLittleEndian(out, map.archiveSize, 8);
  putLittleEndian(out, map.chunks.size(), 8);
  out.reserve(out.size() + map.chunks.size() * entrySize);
  for (const Chunk& chunk : map.chunks) {
    putLittleEndian(out, chunk.offset, 8);
    putLittleEndian(out, chunk.length, 4);
    out += chunk.sha256;
  }
  return out;
}

Expected<BlockMap> parseBlockMap(std::string_view bytes, std::uint64_t archiveSize) {
  if (bytes.size() < headerSize || std::memcmp(bytes.data(), magic, sizeof magic) != 0)
    return invalid("is not a block map");
  if (getLittleEndian(bytes, 8, 4) != formatVersion) return invalid("is of another format");
  if (getLittleEndian(bytes, 12, 4) != blockMapChunking.minimum ||
      getLittleEndian(bytes, 16, 4) != blockMapChunking.average ||
      getLittleEndian(bytes, 20, 4) != blockMapChunking.maximum)
    return invalid("was made with other chunk lengths");
  BlockMap map;
  map.archiveSize = getLittleEndian(bytes, 24, 8);
  if (map.archiveSize != archiveSize) return invalid("describes an archive of another size");
  const std::uint64_t count = getLittleEndian(bytes, 32, 8);
  // Checked before multiplying, so a huge count cannot wrap around.
  if (count > (bytes.size() - headerSize) / entrySize ||
      bytes.size() - headerSize != count * entrySize)
    return invalid("has another length than its chunk count says");
  map.chunks.reserve(static_cast<std::size_t>(count));
  std::uint64_t next = 0;
  for (std::size_t at = headerSize; at < bytes.size(); at += entrySize) {
    Chunk chunk{getLittleEndian(bytes, at, 8),
                static_cast<std::uint32_t>(getLittleEndian(bytes, at + 8, 4)),
                std::string(bytes.substr(at + 12, sha256Length))};
    if (chunk.offset != next || chunk.length == 0 || chunk.length > blockMapChunking.maximum ||
        chunk.length > archiveSize - next)
      return invalid("has chunks that do not follow one another");
    next += chunk.length;
    map.chunks.push_back(std::move(chunk));
  }
  if (next != archiveSize) return invalid("does not cover the whole archive");
  return map;
}

std::uint64_t blockMapSizeLimit(std::uint64_t archiveSize) {
  // A feed may claim any archive size; the map is read into memory, so it has a ceiling of its
  // own: enough for an archive of 3 GB cut at the minimum length everywhere.
  constexpr std::uint64_t ceiling = 16 << 20;
  return std::min(ceiling, headerSize + entrySize * (archiveSize / blockMapChunking.minimum + 1));
}

}  // namespace tamsel
