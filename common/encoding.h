// Strict text encodings shared by the helper and the update framework: UTF-8 well-formedness,
// and the base64 and hexadecimal forms that settings, feeds and state files carry bytes in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavori {

/// The length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when
/// none does: a stray continuation byte, a truncated sequence, an overlong form, a surrogate or
/// a value past U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

/// True when all of `text` is well-formed UTF-8, the only text a JSON reply can carry.
bool isUtf8(std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD: text that other programs wrote,
/// made fit for a reply, since one badly encoded title must not cost the user the whole reply.
std::string wellFormedUtf8(std::string_view text);

/// Decodes standard base64 (RFC 4648 section 4, `+` and `/`, padded to a multiple of four).
/// Whitespace, the URL-safe alphabet, missing padding and non-zero padding bits are refused.
std::optional<std::string> decodeBase64(std::string_view text);

/// Standard padded base64 of `bytes`, the one spelling decodeBase64 accepts.
std::string encodeBase64(std::string_view bytes);

/// Decodes an even number of hexadecimal digits of either case.
std::optional<std::string> decodeHex(std::string_view text);

/// Lower-case hexadecimal text of `bytes`.
std::string encodeHex(std::string_view bytes);

/// Appends `bytes` with every byte but ASCII letters, digits and "-._~" written as "%XX" in
/// upper-case hex, so that every text has exactly one spelling: the form of the identifiers the
/// calendar stores hand out.
void appendPercentEncoded(std::string& out, std::string_view bytes);

/// The bytes `encoded` stands for when it is exactly what appendPercentEncoded writes; none for
/// anything else (lower-case or malformed escapes, an escape of a byte that stands for itself,
/// a byte that must be escaped written plain).
std::optional<std::string> percentDecoded(std::string_view encoded);

}  // namespace tavori
