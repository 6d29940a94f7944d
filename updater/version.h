// Build versions of releases: dot-separated runs of decimal digits, compared part by part.
#pragma once

#include <string_view>

namespace tamsel {

/// True when `version` is one or more non-empty runs of ASCII digits separated by single dots
/// ("1", "0.1.10", "007.2"). Anything else (empty parts, signs, letters, spaces) is refused.
bool isValidVersion(std::string_view version);

/// Compares two valid versions part by part as whole numbers of any length: "0.1.10" is newer
/// than "0.1.9", leading zeros do not count ("1.01" equals "1.1"), and a missing part counts as
/// zero ("1.0" equals "1"). Negative when `a` is older than `b`, zero when equal, positive
/// when newer.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace tamsel
