#include "updater/version.h"

#include "common/ascii.h"

namespace tamsel {

namespace {

/// Splits off the first part of `rest` (without its dot) and advances `rest` past it.
std::string_view nextPart(std::string_view& rest) {
  auto dot = rest.find('.');
  auto part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return part;
}

/// Compares two digit runs as numbers without converting them, so no part can overflow.
int compareParts(std::string_view a, std::string_view b) {
  while (!a.empty() && a.front() == '0') a.remove_prefix(1);
  while (!b.empty() && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

bool isValidVersion(std::string_view version) {
  if (version.empty()) return false;
  bool partStarted = false;
  for (char c : version) {
    if (tavori::isAsciiDigit(c)) {
      partStarted = true;
    } else if (c == '.' && partStarted) {
      partStarted = false;
    } else {
      return false;
    }
  }
  return partStarted;
}

int compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    if (int order = compareParts(nextPart(a), nextPart(b)); order != 0) return order;
  }
  return 0;
}

}  // namespace tamsel
