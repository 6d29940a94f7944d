// Request values and the strict reading of their members.
//
// A key of a request counts only when its value has the JSON type the reader expects: a flag
// only as the literal true, a string key only as a JSON string, a whole number only as a number
// whose value is whole. Any other type reads as if the key were absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json_members.h"

namespace tavori {

/// Requests and replies. Objects keep their members in byte order of the keys, which is the
/// order the reply writer needs.
using Json = nlohmann::json;

/// True only when the member is the JSON literal true.
bool flag(const Json& object, std::string_view key);

/// The value when it is a JSON number with a whole value (2 and 2.0, not 1.5); never for
/// booleans or strings.
std::optional<double> wholeNumber(const Json& value);

/// As wholeNumber, but only for values an int64 holds exactly; larger magnitudes give nullopt.
std::optional<std::int64_t> wholeInteger(const Json& value);

/// The request object of a run: the whole of standard input parsed as JSON. Empty input, text
/// that does not parse (invalid UTF-8 or a NUL byte anywhere included), a top level that is not
/// an object, and nesting deeper than `maxRequestDepth` all give the empty object.
Json parseRequest(std::string_view text);

/// The platform's reader refuses deeper nesting; bounding it also bounds our own recursion.
inline constexpr int maxRequestDepth = 512;

}  // namespace tavori
