// The reply writer: the only code that decides the bytes the host reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/core/json.h"

namespace tavori {

/// Written instead of a reply that cannot be serialized.
inline constexpr std::string_view fallbackReply = R"({"error":"Invalid system response"})";

/// `value` as the platform's JSON writer writes it with sorted keys: compact, the members of
/// every object in byte order of their keys, "/" escaped as "\/", control characters escaped,
/// other text as UTF-8, no trailing newline. nullopt when a string is not valid UTF-8 or a
/// number is not finite.
std::optional<std::string> serializeReply(const Json& value);

/// The elements of one large array of a reply, written by this writer as they are added. A reply
/// of many thousands of records is held this way as its text, a fraction of the memory the same
/// records take as a tree, and in pieces that are never moved as the array grows. serializeReply
/// and finish write the value from `take()` exactly as they would write the elements' array.
class SerializedArray {
 public:
  /// Appends `element`. One that cannot be serialized makes the array, and any reply holding it,
  /// unserializable: such a reply is written as the fallback reply, as a tree holding it would be.
  void push_back(const Json& element);
  /// The array as a value to put into a reply. Leaves this array empty.
  Json take();

 private:
  static constexpr std::size_t pieceSize = 256 * 1024;
  std::vector<std::vector<std::uint8_t>> pieces_;  // whole elements joined by commas
  std::string element_;                            // reused for each element's text
  bool serializable_ = true;
};

/// {"error": message}.
Json errorReply(std::string_view message);

/// Writes `value` (or the fallback reply) to standard output and exits with status 0, from any
/// thread. A closed standard output loses the reply but still ends the process.
[[noreturn]] void finish(const Json& value);

/// finish({"error": message}).
[[noreturn]] void failure(std::string_view message);

}  // namespace tavori
