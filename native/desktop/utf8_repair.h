// Text read from files that other programs wrote.
#pragma once

#include <string>
#include <string_view>

namespace tavori::desktop {

/// `text` with every ill-formed UTF-8 sequence (stray bytes, overlong forms, surrogates, values
/// past U+10FFFF, truncated sequences) replaced by U+FFFD. A reply must be valid UTF-8, and one
/// badly encoded title must not cost the user the whole reply.
std::string wellFormedUtf8(std::string_view text);

}  // namespace tavori::desktop
