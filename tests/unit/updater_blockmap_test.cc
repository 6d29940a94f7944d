// Content-defined chunking and the block map file.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "updater/blockmap.h"
#include "updater/verify.h"

namespace tamsel {
namespace {

/// Bytes that look like a compressed archive: no structure for the chunker to lean on.
std::string noise(std::size_t length, std::uint64_t seed) {
  // The standard fixes this generator's output for a given seed, so each run chunks the same bytes
  // and the bounds on sizes below cannot fail by chance.
  std::mt19937_64 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

/// The digests of `map`'s chunks that `other` lacks, and their total length.
std::uint64_t bytesNotIn(const BlockMap& map, const BlockMap& other) {
  // Chunks are matched by digest and not by offset, so one that merely moved still counts as
  // known.
  std::set<std::string> known;
  for (const Chunk& chunk : other.chunks) known.insert(chunk.sha256);
  std::uint64_t missing = 0;
  for (const Chunk& chunk : map.chunks)
    if (!known.contains(chunk.sha256)) missing += chunk.length;
  return missing;
}

// Walks the chunks in order and checks each against the archive itself, for input that cuts by
// content, input that does not, and input too short to cut.
TEST(UpdaterBlockMap, ChunksStayWithinTheirBoundsAndCoverTheArchive) {
  struct Row {
    const char* what;
    std::string archive;
  };
  const Row rows[] = {
      {.what = "noise", .archive = noise(3 << 20, 1)},
      // A run of one byte never matches the mask: every chunk is cut at the maximum.
      {.what = "one byte repeated", .archive = std::string(1 << 20, 'z')},
      {.what = "shorter than the minimum", .archive = noise(5000, 2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BlockMap map = makeBlockMap(row.archive);
    // `next` is the end of the chunk before. Each offset must equal it, which rules out gaps and
    // overlaps, and after the loop it must equal the archive's size, which rules out a missing
    // tail.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < map.chunks.size(); ++i) {
      const Chunk& chunk = map.chunks[i];
      EXPECT_EQ(chunk.offset, next);
      EXPECT_LE(chunk.length, blockMapChunking.maximum);
      // The last chunk takes whatever is left, so it alone may be below the minimum. The 5000-byte
      // row is one such chunk, as the minimum is 8192.
      if (i + 1 < map.chunks.size()) {
        EXPECT_GE(chunk.length, blockMapChunking.minimum);
      }
      EXPECT_EQ(chunk.sha256, sha256(std::string_view(row.archive).substr(next, chunk.length)));
      next += chunk.length;
    }
    EXPECT_EQ(next, row.archive.size());
  }
  // Noise averages a few tens of KiB per chunk.
  BlockMap map = makeBlockMap(rows[0].archive);
  // For 3 MiB the two limits below allow from 49 to 127 chunks.
  const std::uint64_t average = rows[0].archive.size() / map.chunks.size();
  EXPECT_GT(average, 24u * 1024);
  EXPECT_LT(average, 64u * 1024);
}

// Measures what a client holding the old archive would have to fetch. Cuts follow content, so they
// fall into step again after an edit even though all later offsets have moved.
TEST(UpdaterBlockMap, AnEditCostsTheChunksAroundItAndShiftsNothingAfterIt) {
  const std::string old = noise(2 << 20, 3);
  const BlockMap oldMap = makeBlockMap(old);
  struct Row {
    const char* what;
    std::string edited;
  };
  const Row rows[] = {
      {.what = "100 bytes inserted",
       .edited = old.substr(0, 1 << 20) + noise(100, 4) + old.substr(1 << 20)},
      {.what = "5000 bytes removed", .edited = old.substr(0, 700000) + old.substr(705000)},
      {.what = "one byte changed",
       .edited =
           [&] {
             std::string edited = old;
             // Flipping one bit makes sure the byte differs, whatever its value was, while the
             // length stays the same.
             edited[1500000] ^= 1;
             return edited;
           }()},
      {.what = "a header grown at the front", .edited = noise(333, 5) + old},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // An edit spoils the chunk it falls in and perhaps its neighbour (a new cut point, or a lost
    // one): never more than two maximum chunks.
    EXPECT_LE(bytesNotIn(makeBlockMap(row.edited), oldMap), 2u * blockMapChunking.maximum);
  }
}

// First pins the encoding of a one-chunk map byte by byte, then sends a larger map through the
// encoder and the parser and expects the same chunks back.
TEST(UpdaterBlockMap, TheFileIsTheDocumentedLayout) {
  BlockMap map;
  map.archiveSize = 5;
  map.chunks.push_back(Chunk{0, 5, sha256("hello")});
  const std::string encoded = encodeBlockMap(map);
  // Publishers may write block maps with tools of their own: these bytes must never change.
  const std::string header(
      "TAMSELBM"
      "\x01\0\0\0"
      "\0\x20\0\0"
      "\0\x80\0\0"
      "\0\0\x02\0"
      "\x05\0\0\0\0\0\0\0"
      "\x01\0\0\0\0\0\0\0",
      40);
  // An entry is 44 bytes: an 8-byte offset, a 4-byte length and the 32 raw bytes of the digest.
  // Numbers have their lowest byte first, so length 5 is 05 00 00 00. Literals with zero bytes
  // need an explicit length, or they would end at the first zero.
  EXPECT_EQ(encoded,
            header + std::string(8, '\0') + std::string("\x05\0\0\0", 4) + sha256("hello"));

  const std::string archive = noise(400000, 6);
  BlockMap made = makeBlockMap(archive);
  auto parsed = parseBlockMap(encodeBlockMap(made), archive.size());
  ASSERT_TRUE(parsed) << parsed.error().description;
  EXPECT_EQ(parsed->archiveSize, made.archiveSize);
  EXPECT_EQ(parsed->chunks, made.chunks);
}

// Each row damages one thing in a valid file or changes the archive size it is read for. The
// archive is longer than the largest chunk (131072 bytes), so a second entry is there to damage.
TEST(UpdaterBlockMap, RefusesAFileThatDoesNotDescribeTheArchiveChunkByChunk) {
  const std::string archive = noise(200000, 7);
  const std::string good = encodeBlockMap(makeBlockMap(archive));
  // Overwrites bytes in place and keeps the file's length, so a row fails for the field it names
  // and not for its size.
  auto changed = [&](std::size_t at, std::string_view bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  const std::size_t firstEntry = 40;
  // The second entry starts at byte 84, after the 40-byte header and one 44-byte entry. Within an
  // entry the length is at +8.
  const std::size_t secondEntry = 40 + 44;
  struct Row {
    const char* what;
    std::string file;
    std::uint64_t archiveSize;
  };
  // The minimum goes from 8192 to 4096 by its second byte. The count 0x4000000000000001 times 44
  // wraps to 44 in 64 bits, as if there were one entry. The length above the maximum is 131073,
  // one byte too many.
  const Row rows[] = {
      {.what = "empty", .file = "", .archiveSize = archive.size()},
      {.what = "another magic", .file = changed(0, "TAMSELBX"), .archiveSize = archive.size()},
      {.what = "format 2", .file = changed(8, "\x02"), .archiveSize = archive.size()},
      {.what = "another minimum", .file = changed(13, "\x10"), .archiveSize = archive.size()},
      {.what = "for another archive size", .file = good, .archiveSize = archive.size() + 1},
      {.what = "one chunk too few",
       .file = good.substr(0, good.size() - 44),
       .archiveSize = archive.size()},
      {.what = "a byte left over", .file = good + "x", .archiveSize = archive.size()},
      {.what = "a count that wraps around",
       .file = changed(32, std::string("\x01\0\0\0\0\0\0\x40", 8)),
       .archiveSize = archive.size()},
      {.what = "a gap between chunks",
       .file = changed(secondEntry, "\x01"),
       .archiveSize = archive.size()},
      {.what = "a chunk of length zero",
       .file = changed(firstEntry + 8, std::string(4, '\0')),
       .archiveSize = archive.size()},
      {.what = "a chunk above the maximum",
       .file = changed(firstEntry + 8, std::string("\x01\0\x02\0", 4)),
       .archiveSize = archive.size()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parsed = parseBlockMap(row.file, row.archiveSize);
    // Stops here if a row was accepted, since error() may be read only on a failure.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, 1002);
  }
}

}  // namespace
}  // namespace tamsel
