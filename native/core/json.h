// Request values: the JSON type of requests and replies, and the reading of a run's request. Its
// members are read with the strict readers of common/json_members.h.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_members.h"

namespace tavori {

/// Requests and replies. Objects keep their members in byte order of the keys, which is the
/// order the reply writer needs.
using Json = nlohmann::json;

/// The request object of a run: the whole of standard input parsed as JSON. Empty input, text
/// that does not parse (invalid UTF-8 or a NUL byte anywhere included), a top level that is not
/// an object, and nesting deeper than `maxRequestDepth` all give the empty object.
Json parseRequest(std::string_view text);

/// The platform's reader refuses deeper nesting; bounding it also bounds our own recursion.
inline constexpr int maxRequestDepth = 512;

}  // namespace tavori
