/*
 * Checks the decoders for base64 and hex, which return the bytes or nullopt for malformed text,
 * and the hex encoder.
 */
#include <gtest/gtest.h>

#include "updater/encoding.h"

namespace tamsel {
namespace {

TEST(UpdaterEncoding, Base64IsStrict) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  // Empty text is valid and gives an empty string, which is not the same as nullopt.
  const Row rows[] = {
      {"", std::string()},
      {"TQ==", std::string("M")},
      {"TWE=", std::string("Ma")},
      {"TWFu", std::string("Man")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TQ", std::nullopt},        // padding is required
      {"TR==", std::nullopt},      // non-zero leftover bits would alias "TQ=="
      {"T===", std::nullopt},
      {"====", std::nullopt},
      {"TQ==TWFu", std::nullopt},  // padding only at the end
      {"-_-_", std::nullopt},      // URL-safe alphabet
      {"TW Fu", std::nullopt},
      {"TWFu\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(decodeBase64(row.text), row.bytes);
  }
}

TEST(UpdaterEncoding, HexTakesEitherCaseAndRoundTrips) {
  // The explicit length 4 is needed because the literal starts with a NUL. Encoding gives lower
  // case, so "7Fa0" comes back as "7fa0".
  EXPECT_EQ(decodeHex("00ff7Fa0"), std::string("\x00\xff\x7f\xa0", 4));
  EXPECT_EQ(decodeHex(""), std::string());
  EXPECT_EQ(decodeHex("abc"), std::nullopt);
  EXPECT_EQ(decodeHex("0g"), std::nullopt);
  EXPECT_EQ(encodeHex(std::string("\x00\xff\x7f\xa0", 4)), "00ff7fa0");
}

}  // namespace
}  // namespace tamsel
