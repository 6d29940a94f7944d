// Strict decoders for the binary values that feeds and settings carry as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

/// Decodes standard base64 (RFC 4648 section 4, `+` and `/`, padded to a multiple of four).
/// Whitespace, the URL-safe alphabet, missing padding and non-zero padding bits are refused.
std::optional<std::string> decodeBase64(std::string_view text);

/// Decodes an even number of hexadecimal digits of either case.
std::optional<std::string> decodeHex(std::string_view text);

/// Lower-case hexadecimal text of `bytes`.
std::string encodeHex(std::string_view bytes);

}  // namespace tamsel
