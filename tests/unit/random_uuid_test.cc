// The random state of the sign-in flow: a version 4 UUID in upper-case text form.
#include <array>
#include <cstdint>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/random_uuid.h"

namespace tavori {
namespace {

// Sixteen raw bytes go in and 122 of their bits come out unchanged: the high half of byte 6
// becomes 4 and the top two bits of byte 8 become binary 10. In the last row byte 6 turns from BA
// into 4A, and byte 8 from 5A (0101 1010) into 9A (1001 1010).
TEST(Uuid, TextFormSetsVersionAndVariantOverTheRandomBits) {
  struct Row {
    std::array<std::uint8_t, 16> bytes;
    const char* expected;
  };
  const Row rows[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"},
      {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
        0x0F},
       "00010203-0405-4607-8809-0A0B0C0D0E0F"},
      {{0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xBA, 0xBE, 0x5A, 0xA5, 0x12, 0x34, 0x56, 0x78, 0x9A,
        0xBC},
       "DEADBEEF-CAFE-4ABE-9AA5-123456789ABC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(uuidText(row.bytes), row.expected);
  }
}

TEST(Uuid, RandomUuidsAreWellFormedAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::optional<std::string> uuid = randomUuid();
    ASSERT_TRUE(uuid);
    // The class [89AB] holds the four hex digits whose top two bits are 10, and lower-case letters
    // fail the match.
    EXPECT_THAT(*uuid,
                ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                        "[0-9A-F]{12}"));
    seen.insert(*uuid);
  }
  // A set drops duplicates, so one repeated UUID would leave fewer than 64 entries.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace tavori
