#include "common/random_uuid.h"

#include <sys/random.h>

#include "common/ascii.h"

namespace tavori {

std::string uuidText(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10: RFC 9562
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hexDigit(bytes[i] >> 4, /*upper=*/true);
    text += hexDigit(bytes[i], /*upper=*/true);
  }
  return text;
}

std::optional<std::string> randomUuid() {
  std::array<std::uint8_t, 16> bytes;
  // getentropy draws from the kernel's generator (getrandom on Linux), waits until it is seeded,
  // and fills short buffers whole; it exists on every platform this program targets.
  if (::getentropy(bytes.data(), bytes.size()) != 0) return std::nullopt;
  return uuidText(bytes);
}

}  // namespace tavori
