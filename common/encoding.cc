/*
 * Checks and converts text byte by byte, with no state kept between calls. One function judges a
 * single UTF-8 sequence, and both the whole-text check and the repair walk the text by the lengths
 * it returns. The decoders give no value at all for input they refuse, so a caller never sees a
 * partial result. Base64 and percent decoding also refuse a second spelling of the same bytes.
 */
#include "common/encoding.h"

#include <algorithm>
#include <cstdint>

#include "common/ascii.h"

namespace tavori {

namespace {

int base64Value(char c) {
  if (isAsciiUpper(c)) return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (isAsciiDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// The bytes that stand for themselves in percent-encoded text (RFC 3986's unreserved set).
constexpr bool isUnreserved(char c) {
  return isAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/// A hex digit's value, upper case only: lower case would give a second spelling of the same
/// bytes.
constexpr int upperHexDigitValue(char c) {
  return isAsciiLetter(c) && !isAsciiUpper(c) ? -1 : hexDigitValue(c);
}

}  // namespace

// `at` must be below `text.size()`, because the lead byte is read before any length check; the
// loops in this file ensure that.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return 1;
  // The lead byte fixes the length and the smallest code point it may encode, which rules out
  // overlong forms.
  std::size_t length;
  char32_t codePoint, minimum;
  if ((byte & 0xE0) == 0xC0) length = 2, codePoint = byte & 0x1F, minimum = 0x80;
  else if ((byte & 0xF0) == 0xE0) length = 3, codePoint = byte & 0x0F, minimum = 0x800;
  else if ((byte & 0xF8) == 0xF0) length = 4, codePoint = byte & 0x07, minimum = 0x10000;
  else return 0;
  // This must come before the loop, which reads up to `text[at + length - 1]` without a check of
  // its own.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC, the euro sign.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {  // most text is ASCII: keep it cheap
      ++at;
      continue;
    }
    std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string wellFormedUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      // Stepping one byte keeps a valid character that follows a bad lead byte. A truncated E2 82
      // therefore becomes two replacement characters, and the result can be longer than the input.
      ++at;
    } else {
      repaired.append(text.substr(at, length));
      at += length;
    }
  }
  return repaired;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" are set aside; a third, or one in the middle, reaches the loop and is refused
  // there.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (char c : text.substr(0, text.size() - padding)) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Only the low `bitCount` bits still matter; older ones shift out harmlessly. "QQ==" gives 16
    // twice, so `bits` is 0x410: the top eight bits are 0x41, "A", and the four left over are
    // zero. "QR==" would leave 1 and is refused.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  // Leftover bits must be zero, or two texts would decode to the same bytes.
  if ((bits & ((1u << bitCount) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i)
      group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    // Missing bytes count as zero, and `count` bytes need `count + 1` digits. For "A" the group is
    // 0x410000, which gives "Q", "Q" and then two "=".
    for (std::size_t i = 0; i < 4; ++i)
      text.push_back(i <= count ? alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=');
  }
  return text;
}

std::optional<std::string> decodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigitValue(text[i]);
    int low = hexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

std::string encodeHex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(hexDigit(byte >> 4));
    text.push_back(hexDigit(byte));
  }
  return text;
}

void appendPercentEncoded(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hexDigit(byte >> 4, /*upper=*/true);
      out += hexDigit(byte, /*upper=*/true);
    }
  }
}

std::optional<std::string> percentDecoded(std::string_view encoded) {
  std::string bytes;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (isUnreserved(c)) {
      bytes += c;
      continue;
    }
    // `i` is below the size here, so the subtraction cannot wrap, and passing the test means both
    // digits can be read.
    if (c != '%' || encoded.size() - i < 3) return std::nullopt;
    int high = upperHexDigitValue(encoded[i + 1]), low = upperHexDigitValue(encoded[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char decoded = static_cast<char>(high << 4 | low);
    if (isUnreserved(decoded)) return std::nullopt;  // an escape where the plain byte belongs
    bytes += decoded;
    // The loop's own step passes the "%", so only the two digits are skipped here.
    i += 2;
  }
  return bytes;
}

}  // namespace tavori
