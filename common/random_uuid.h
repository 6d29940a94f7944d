// Random (version 4) UUIDs in the platform's text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tavori {

/// The text form of the version 4 UUID made from `bytes`: the version and variant bits are set
/// over the random ones, and the 16 bytes are written as 36 characters, upper-case hexadecimal
/// digits in groups of 8-4-4-4-12 joined by hyphens.
std::string uuidText(std::array<std::uint8_t, 16> bytes);

/// A fresh random UUID from the operating system's random source, in the text form above;
/// nullopt when that source is unavailable.
std::optional<std::string> randomUuid();

}  // namespace tavori
