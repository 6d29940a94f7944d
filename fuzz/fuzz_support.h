// What every harness checks of a reply, and how a harness reports a broken promise: it aborts,
// which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "native/core/json.h"
#include "native/core/reply.h"

namespace tavori::fuzzing {

/// Aborts with `promise` on standard error unless `kept`.
inline void check(bool kept, std::string_view promise) {
  if (kept) return;
  std::fprintf(stderr, "broken: %.*s\n", static_cast<int>(promise.size()), promise.data());
  std::abort();
}

/// Checks that `text`, a reply as the host receives it, reads back as a JSON object that the
/// writer writes to the same bytes.
inline const std::string& readsBack(const std::string& text) {
  Json read = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  check(!read.is_discarded(), "the reply's text is JSON");
  check(read.is_object(), "the reply is an object");
  check(serializeReply(read) == text, "the reply's text reads back to the same text");
  return text;
}

/// The text the reply writer writes for `reply`, after checking that it is writable: the writer
/// has text for it (a reply without any would reach the host as the fallback error), and that
/// text reads back as above.
inline std::string writable(const Json& reply) {
  std::optional<std::string> text = serializeReply(reply);
  check(text.has_value(), "the reply has JSON text");
  return readsBack(*text);
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tavori::fuzzing
