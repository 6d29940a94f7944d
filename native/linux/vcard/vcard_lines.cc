/*
 * Joins physical lines into one logical line, then splits that into views. A parsed ContentLine
 * points into the line it came from, so it lasts only until the buffer or file text behind it
 * changes.
 */
#include "native/linux/vcard/vcard_lines.h"

namespace tavori::linux_platform {

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (equalsIgnoringAsciiCase(text.substr(i, word.size()), word)) return true;
  return false;
}

/// An older export breaks a long quoted-printable value with "=" at the end of the line, and the
/// value goes on at the start of the next, without the fold's leading blank.
bool endsInSoftBreak(std::string_view line) {
  return !line.empty() && line.back() == '=' &&
         containsIgnoringCase(line.substr(0, findUnquoted(line, 0, ':')), "QUOTED-PRINTABLE");
}

}  // namespace

std::string_view unfoldedLine(Lines& lines, std::string& buffer) {
  std::string_view line = lines.next();
  // Asked only after next(), since continues() looks at the line that follows.
  bool folded = lines.continues();
  if (folded) {
    buffer.assign(line);
    while (lines.continues()) buffer.append(lines.next().substr(1));
    line = buffer;
  }
  if (endsInSoftBreak(line)) {
    if (!folded) buffer.assign(line);
    // Each pass drops one "=" and appends a line, so "A=", "B=", "C" become "ABC". At the end of
    // the file a last "=" stays.
    while (!buffer.empty() && buffer.back() == '=' && !lines.atEnd()) {
      buffer.pop_back();
      buffer.append(lines.next());
    }
    line = buffer;
  }
  return line;
}

// On false, `out` may be partly filled. "item1.TEL;TYPE=home:5" gives group "item1", name "TEL",
// parameters "TYPE=home" and value "5".
bool parseContentLine(std::string_view line, ContentLine& out) {
  std::size_t i = 0;
  while (i < line.size() && isNameChar(line[i])) ++i;
  if (i == 0 || i == line.size()) return false;
  out.group = {};
  out.name = line.substr(0, i);
  if (line[i] == '.') {
    std::size_t start = ++i;
    while (i < line.size() && isNameChar(line[i])) ++i;
    if (i == start || i == line.size()) return false;
    out.group = out.name;
    out.name = line.substr(start, i - start);
  }
  out.parameters = {};
  if (line[i] == ';') {
    std::size_t start = ++i;
    // A colon inside a quoted parameter does not start the value.
    i = findUnquoted(line, start, ':');
    if (i == line.size()) return false;
    out.parameters = line.substr(start, i - start);
  }
  if (line[i] != ':') return false;
  out.value = line.substr(i + 1);
  return true;
}

}  // namespace tavori::linux_platform
