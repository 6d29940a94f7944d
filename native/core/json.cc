#include "native/core/json.h"

#include <algorithm>

namespace tavori {

namespace {

/// The deepest nesting of arrays and objects in `text`, counted without parsing; brackets inside
/// strings do not count. Unbalanced text is left for the parser to refuse.
int nestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Json parseRequest(std::string_view text) {
  // No JSON text holds a NUL byte, but the parser takes one for the end of its input and would
  // act on whatever came before it.
  if (text.find('\0') != std::string_view::npos) return Json::object();
  if (nestingDepth(text) > maxRequestDepth) return Json::object();
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

}  // namespace tavori
