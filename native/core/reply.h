// The reply writer: the only code that decides the bytes the host reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/core/json.h"

namespace tavori {

/// Written instead of a reply that cannot be serialized.
inline constexpr std::string_view fallbackReply = R"({"error":"Invalid system response"})";

/// `value` as the platform's JSON writer writes it with sorted keys: compact, the members of
/// every object in byte order of their keys, "/" escaped as "\/", control characters escaped,
/// other text as UTF-8, no trailing newline. nullopt when a string is not valid UTF-8 or a
/// number is not finite.
std::optional<std::string> serializeReply(const Json& value);

/// {"error": message}.
Json errorReply(std::string_view message);

/// Writes `value` (or the fallback reply) to standard output and exits with status 0, from any
/// thread. A closed standard output loses the reply but still ends the process.
[[noreturn]] void finish(const Json& value);

/// finish({"error": message}).
[[noreturn]] void failure(std::string_view message);

}  // namespace tavori
