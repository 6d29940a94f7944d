/*
 * Repairs text by walking it from the front: each well-formed sequence is copied whole, and a byte
 * that starts none is replaced.
 */
#include "native/desktop/utf8_repair.h"

namespace tavori::desktop {

namespace {

/// The length of the well-formed sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so the text must not be empty; the caller's loop sees to that.
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  char32_t codePoint, minimum;
  if ((lead & 0xE0) == 0xC0) length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  else if ((lead & 0xF0) == 0xE0) length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  else if ((lead & 0xF8) == 0xF0) length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  else return 0;
  if (length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
  // reach.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string wellFormedUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = sequenceLength(text);
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      // Skipping one byte keeps what follows a broken lead: E2 41 becomes U+FFFD and "A".
      length = 1;
    } else {
      repaired.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return repaired;
}

}  // namespace tavori::desktop
