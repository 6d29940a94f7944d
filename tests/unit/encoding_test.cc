#include <gtest/gtest.h>

#include "common/encoding.h"

namespace tavori {
namespace {

TEST(Encoding, Utf8IsWellFormedOnly) {
  struct Row {
    std::string text;
    bool wellFormed;
  };
  const Row rows[] = {
      {"", true},
      {"plain ASCII", true},
      {"\u00c5str\u00f6m \u6771\u4eac \U0001f642 \u2019", true},
      {"\xff", false},
      {"\x80", false},              // a continuation byte alone
      {"ok \xe6\x9d", false},       // truncated at the end
      {"\xe6\x9dx", false},         // truncated before another character
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/" in three bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF, the last code point
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {std::string("a\0b", 3), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(isUtf8(row.text), row.wellFormed);
  }
  EXPECT_EQ(utf8SequenceLength("\xe6\x9d\xb1", 0), 3u);
  EXPECT_EQ(utf8SequenceLength("a\xe6\x9d", 1), 0u);
}

TEST(Encoding, IllFormedSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(wellFormedUtf8("M\xfcller"), "M\uFFFDller");
  EXPECT_EQ(wellFormedUtf8("ok \xe6\x9d"), "ok \uFFFD\uFFFD");
  EXPECT_EQ(wellFormedUtf8("\u6771\u4eac"), "\u6771\u4eac");
  EXPECT_EQ(wellFormedUtf8(""), "");
}

TEST(Encoding, Base64IsStrict) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"", std::string()},
      {"TQ==", std::string("M")},
      {"TWE=", std::string("Ma")},
      {"TWFu", std::string("Man")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TQ", std::nullopt},    // padding is required
      {"TR==", std::nullopt},  // non-zero leftover bits would alias "TQ=="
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
    if (row.bytes) {
      EXPECT_EQ(encodeBase64(*row.bytes), row.text);
    }
  }
  for (std::size_t size = 0; size < 70; ++size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 37 + size));
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes) << size;
  }
}

TEST(Encoding, HexTakesEitherCaseAndRoundTrips) {
  EXPECT_EQ(decodeHex("00ff7Fa0"), std::string("\x00\xff\x7f\xa0", 4));
  EXPECT_EQ(decodeHex(""), std::string());
  EXPECT_EQ(decodeHex("abc"), std::nullopt);
  EXPECT_EQ(decodeHex("0g"), std::nullopt);
  EXPECT_EQ(encodeHex(std::string("\x00\xff\x7f\xa0", 4)), "00ff7fa0");
}

TEST(Encoding, PercentEncodingHasOneSpellingForEveryText) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  std::string encoded;
  appendPercentEncoded(encoded, every);
  EXPECT_EQ(percentDecoded(encoded), every);
  EXPECT_EQ(encoded.substr(0, 9), "%00%01%02");
  EXPECT_NE(encoded.find("-.%2F0123456789%3A"), std::string::npos);

  struct Row {
    const char* encoded;
    std::optional<std::string> bytes = {};
  };
  const Row rows[] = {
      {.encoded = "", .bytes = ""},
      {.encoded = "a-b.c_d~e%20%2F%C3%A9", .bytes = "a-b.c_d~e /\xC3\xA9"},
      {.encoded = "%2f"},  // lower case: a second spelling of "%2F"
      {.encoded = "%41"},  // an escape of a byte that stands for itself
      {.encoded = "a/b"},  // a byte that must be escaped, written plain
      {.encoded = "%2"},   // cut short
      {.encoded = "%G0"},
      {.encoded = "%%20"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoded);
    EXPECT_EQ(percentDecoded(row.encoded), row.bytes);
  }
}

}  // namespace
}  // namespace tavori
